// Regular-expression search (re.cpp: up to 15 positions; re1.cpp: 16 to 30).
#pragma once
#include <cstdint>
int re(int fd, int M, int D);
int re1(int fd, int M, int D);
void compute_next(int M, uint32_t *next, uint32_t *next1);
int exponen(int n);
int r_output(unsigned char *buffer, int i, int end, int j);
