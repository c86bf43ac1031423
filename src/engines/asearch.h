// Approximate bit-parallel search (asearch.cpp) and with error costs (asearch1.cpp).
#pragma once
int asearch(char *delimiter, int fd, int D);
int asearch1(char *delimiter, int fd, int D);
// The same engine under the name of its 5-to-8-error form: one engine serves every error count.
int asearch0(char *delimiter, int fd, int D);
