// A large regular file that qgrep's searcher reads where it lies in the page cache instead of
// copying it block by block with read(2): the copy was a third to a half of a simple search's time.
//
// The file is mapped privately into an anonymous reservation a few pages longer than the file, so
// the bytes behind its end are writable zeros (the searcher puts the record end a last record
// lacks there) and a byte the searcher changes in the text (the NULs of a binary file) lands in a
// private page. A file that grew since it was mapped is mapped again at its new size when the
// search reaches the old end, so that, as with reads, the bytes written meanwhile are searched. A
// file cut while it is searched loses its pages under the searcher: a SIGBUS handler puts a page
// of zeros in place of each one touched and notes the loss, which the searcher looks at before it
// writes a record and after each block; the input then ends with an error. One mapping at a time
// (the handler knows one reservation): the searcher searches one input at a time.
//
// Tested by tests/qgrep/qgrep_cases.py (a mapped file against its read through a pipe; a file cut
// while it is searched).
#ifndef QGREP_MAPPED_FILE_H
#define QGREP_MAPPED_FILE_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace qgrep {

class MappedFile {
public:
    // Files of fewer bytes are read: mapping a small file costs more than it saves.
    static constexpr off_t THRESHOLD = 16 << 20;

    // Maps the regular file open on fd, of size bytes, when it is large enough and the system
    // lets it be mapped; else ok() is false and the file is read.
    MappedFile(int fd, off_t size);
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    bool ok() const { return base_ != nullptr; }
    // Byte 0 of the file; it moves when the file is mapped again.
    char *text() const { return base_; }
    uintmax_t size() const { return size_; }
    // At the end of the mapped bytes: maps the file again when it has grown; false when it has not.
    bool grow();
    // Whether the file lost pages while they were searched.
    bool lost() const;
    // Lets the pages before offset go (the searcher reads nothing before them again).
    void release_before(uintmax_t offset);

private:
    bool map(uintmax_t size);
    void unmap();

    int fd_;
    char *base_ = nullptr;
    size_t length_ = 0;  // of the reservation
    uintmax_t size_ = 0;
    uintmax_t released_ = 0;
};

}  // namespace qgrep

#endif
