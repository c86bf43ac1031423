// Follow-position tables of full regular expressions (follow.cpp).
#pragma once
#include "driver/state.h"
// Parses the skeleton and fills the follow-position table; returns the end marker's number, or -1.
int init(char *skeleton, int table[][MAXREG]);
