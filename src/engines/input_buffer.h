// The block read shared by every engine's text buffer (input_buffer.cpp).
//
// Tested by tests/unit/input_buffer_test.cpp.
#pragma once
// Reads from fd until len bytes are in or a read returns <= 0; the number of bytes read.
int fill_buf(int fd, unsigned char *buf, int len);
// fd is the plain file being searched (-1: none): after a read of it returned 0, fill_buf returns
// 0 for it without reading again, until the next call of this.
void fill_buf_plain_input(int fd);
