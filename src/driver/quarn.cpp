// STUB: placeholder until the driver work lands; replace this whole file.
#include "driver/driver.h"
#include "../include/quarn.h"
#include "driver/state.h"


// These three return void and have empty bodies, so calling them in any order, or repeatedly,
// leaves all state as it was.
void initial_value() {}
void reinit_value() {}
void reinit_value_partial() {}
// The parameters are unnamed because none is read: the argument list is neither checked nor
// changed, and the result is whatever not_available returns for the feature named.
int exec(int, char **) { return not_available("the run driver"); }
int run_engine(int, int) { return not_available("the run driver"); }
int quarn_usage() { return not_available("the usage"); }
int quarn_init(int, char **, int, int, char *) { return not_available("the run driver"); }
int quarn_search(int, char *, int, int, void *, int, void *) { return not_available("the run driver"); }
int filequarn(int, char **, int, void *) { return not_available("the run driver"); }
// Nothing is written through the pointers passed here, so a caller's buffer keeps its earlier
// contents; check the return value before reading it.
int memquarn(int, char **, int, char *, int, void *) { return not_available("the run driver"); }
int filequarn_init(int, char **, int, char *) { return not_available("the run driver"); }
int memquarn_init(int, char **, int, char *) { return not_available("the run driver"); }
int filequarn_search(int, char *, int, char **, int, void *) { return not_available("the run driver"); }
int memquarn_search(int, char *, int, char *, int, void *) { return not_available("the run driver"); }
