// Approximate bit-parallel search (asearch.cpp) and with error costs (asearch1.cpp).
#pragma once
int asearch(char *delimiter, int fd, int D);
int asearch1(char *delimiter, int fd, int D);
