// Input primitives shared by every engine's text buffer (input_buffer.cpp).
//
// Tested by tests/unit/input_buffer_test.cpp.
#pragma once
// Reads from fd until len bytes are in or a read returns <= 0; the number of bytes read.
int fill_buf(int fd, unsigned char *buf, int len);
// Allocates size bytes into *buf unless fd is -1 (memory mode uses the caller's buffer).
void alloc_buf(int fd, unsigned char **buf, int size);
void free_buf(int fd, unsigned char *buf);
