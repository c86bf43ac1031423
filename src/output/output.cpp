// Record output: one selected record with its prefixes, to the output stream or into the caller's
// buffer; and the whole-file copies of -G.
//
// The engines hand `output` the bounds of a record in their text buffer, delimiter included on
// the side where their scan keeps it; `output` trims the bounds to the record's own bytes. Pieces
// go out through the emit primitives (emit.cpp), which keep one byte of a caller's buffer free
// and report a piece that does not fit with the overflow message and -1; whatever was written
// before the piece stays.
//
// Tested by tests/unit/output_test.cpp (prefixes, bounds, buffer mode), the prefix cases of
// tests/cli/driver.cases and tests/cli/terminal.py (binary records on a terminal).
#include "output/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "driver/long_path.h"
#include "output/record.h"
#include "engines/input_buffer.h"
#include "platform/common/standard_input.h"

namespace {
// The -G copy reads and writes in blocks of this size (the search's copy_block).
constexpr int COPY_BLOCK_SIZE = 16384;
}  // namespace

int output(Search &q, unsigned char *buffer, int start, int end, int recno, long long base) {
    if (end < start) return 0;
    q.run.num_of_matched++;
    if (q.set.COUNT || q.set.SILENT) return 0;

    const int delimiter_length = q.pat.D_length;
    bool tail_included = false;
    if (q.set.OUTTAIL) {
        if (recno > 1) start += delimiter_length;
        end += delimiter_length;
        tail_included = true;
    } else if (!q.set.DELIMITER && delimiter_length == 1 && q.pat.D_pattern[0] == '\n') {
        if (recno > 1) start++;
        end++;
        tail_included = true;
    }
    if (q.set.DELIMITER) recno++;
    const long long byte_offset = *q.run.CurrentByteOffset;
    Record r;
    r.form = PrefixForm::Line;
    r.text = buffer + start;
    r.length = end >= start ? end - start + 1 : 0;
    r.input_offset = base + start;
    r.number = recno - 1;
    // The -b value; the -q length runs to the record's last byte, from its head as the sink
    // settles it (range_offset and range_length are those of the whole record).
    r.byte_offset = byte_offset - 1;
    r.range_length = end - start;
    r.range_offset = byte_offset - r.range_length;
    r.ends_with_own_newline = tail_included && delimiter_length == 1 && end >= start && buffer[end] == '\n';
    return record_sink(q).record(q, r);
}

int file_out(Search &q, const char *file) {
    const char *name = display_name(file);
    if (q.run.FNAME) {
        std::string row(std::strlen(name), ':');
        std::string banner = "\n" + row + "\n" + name + "\n" + row + "\n";
        if (EMIT_BYTES(q, banner.data(), static_cast<long>(banner.size())) < 0) return -1;
        if (emit_flush(q) < 0) return -1;
    }
    // Without waiting for a writer: a FIFO, already read by the search, then copies as empty
    // instead of blocking the run.
    // Standard input is read again from its start: from its copy when it is a pipe.
    int fd = names_standard_input(file) ? open_standard_input(true) : open_path(file, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return 0;
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (FILE *const stream = q.run.quarn_finalfp) {
        // The copy bypasses the stream: flush it first so that the bytes stay in order.
        if (emit_flush(q) < 0) {
            close(fd);
            return -1;
        }
        int outfd = fileno(stream);
        std::unique_ptr<unsigned char[]> &copy_block = q.run.output.copy_block;
        if (!copy_block) copy_block = std::make_unique<unsigned char[]>(COPY_BLOCK_SIZE);
        unsigned char *const block = copy_block.get();
        int n;
        while ((n = fill_buf(fd, block, COPY_BLOCK_SIZE)) > 0) {
            // A stream without a descriptor (a search worker's framed output) takes the copy.
            if (outfd < 0 && std::fwrite(block, 1, static_cast<size_t>(n), stream) != static_cast<size_t>(n)) {
                close(fd);
                return emit_write_error(q, errno);
            }
            for (int done = 0; outfd >= 0 && done < n;) {
                ssize_t w = write(outfd, block + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    close(fd);
                    return emit_write_error(q, w < 0 ? errno : EIO);
                }
                done += static_cast<int>(w);
            }
            if (n < COPY_BLOCK_SIZE) break;
        }
    } else if (char *const buffer = *q.run.quarn_outbuffer) {
        // One read fills the room left (one byte stays free); the rest of a longer file is dropped.
        int &written = *q.run.quarn_outpointer;
        int room = *q.run.quarn_outlen - written - 1;
        if (room > 0) {
            int n = fill_buf(fd, reinterpret_cast<unsigned char *>(buffer + written), room);
            if (n > 0) written += n;
        }
    }
    close(fd);
    return 0;
}
