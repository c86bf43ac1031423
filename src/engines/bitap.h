// The bit-parallel dispatcher and exact search (bitap.cpp).
#pragma once
int bitap(char *delimiter, char *pattern, int fd, int M, int D);
