// The mapping of a large input (see mapped_file.h).
//
// The SIGBUS handler is installed while a file is mapped and knows the reservation through two
// atomic words; a fault outside it is no concern of ours, and the handler puts the action that was
// there before back so that the fault happens again under it. A fault inside it maps an anonymous
// page of zeros over the page touched (mmap with MAP_FIXED replaces the lost page) and counts it.
//
// Tested by tests/qgrep/qgrep_cases.py.
#include "qgrep/mapped_file.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace qgrep {
namespace {

std::atomic<uintptr_t> reserved_low{0}, reserved_high{0};
std::atomic<long> pages_lost{0};
struct sigaction previous_action;

size_t page_size() {
    long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<size_t>(size) : 4096;
}

void on_bus_error(int signal, siginfo_t *info, void *) {
    const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
    if (at < reserved_low.load() || at >= reserved_high.load()) {
        sigaction(signal, &previous_action, nullptr);
        return;
    }
    const uintptr_t page = at & ~(static_cast<uintptr_t>(page_size()) - 1);
    void *zeros = mmap(reinterpret_cast<void *>(page), page_size(), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros == MAP_FAILED) {
        sigaction(signal, &previous_action, nullptr);
        return;
    }
    pages_lost.fetch_add(1);
}

}  // namespace

MappedFile::MappedFile(int fd, off_t size) : fd_(fd) {
    if (size < THRESHOLD) return;
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGBUS, &action, &previous_action) != 0) return;
    pages_lost.store(0);
    if (!map(static_cast<uintmax_t>(size))) sigaction(SIGBUS, &previous_action, nullptr);
}

MappedFile::~MappedFile() {
    if (!ok()) return;
    unmap();
    sigaction(SIGBUS, &previous_action, nullptr);
}

bool MappedFile::map(uintmax_t size) {
    const size_t page = page_size();
    const size_t file_pages = static_cast<size_t>((size + page - 1) / page * page);
    // The file's first byte at a 2 MiB boundary: the page cache's large pages are then mapped
    // whole, one fault each, where 4 KiB pages cost a fault for every 4 KiB searched.
    constexpr size_t ALIGN = 2u << 20;
    const size_t reserved = file_pages + 2 * page + ALIGN;
    void *whole = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (whole == MAP_FAILED) return false;
    const uintptr_t start = reinterpret_cast<uintptr_t>(whole);
    const uintptr_t aligned = (start + ALIGN - 1) & ~static_cast<uintptr_t>(ALIGN - 1);
    if (aligned > start) munmap(whole, aligned - start);
    const size_t length = file_pages + 2 * page;
    if (reserved - (aligned - start) > length)
        munmap(reinterpret_cast<void *>(aligned + length), reserved - (aligned - start) - length);
    void *reservation = reinterpret_cast<void *>(aligned);
    if (file_pages > 0) {
        void *file = mmap(reservation, file_pages, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd_, 0);
        if (file == MAP_FAILED) {
            munmap(reservation, length);
            return false;
        }
        madvise(file, file_pages, MADV_SEQUENTIAL);
    }
    base_ = static_cast<char *>(reservation);
    length_ = length;
    size_ = size;
    released_ = 0;
    // The handler's words name the reservation in use (the old one, while a file that grew is
    // mapped again, is no longer read).
    reserved_low.store(reinterpret_cast<uintptr_t>(base_));
    reserved_high.store(reinterpret_cast<uintptr_t>(base_) + length_);
    return true;
}

void MappedFile::unmap() {
    reserved_low.store(0);
    reserved_high.store(0);
    munmap(base_, length_);
    base_ = nullptr;
}

bool MappedFile::grow() {
    struct stat status;
    if (fstat(fd_, &status) != 0 || status.st_size <= 0 || static_cast<uintmax_t>(status.st_size) <= size_) return false;
    // The bytes behind the old end may have been written to (the record end put in): the new
    // mapping shows the file's own bytes there again. The old one stays when no new one can be had.
    char *old_base = base_;
    size_t old_length = length_;
    uintmax_t old_size = size_, released = released_;
    if (!map(static_cast<uintmax_t>(status.st_size))) {
        base_ = old_base;
        length_ = old_length;
        size_ = old_size;
        released_ = released;
        return false;
    }
    munmap(old_base, old_length);
    release_before(released);
    return true;
}

bool MappedFile::lost() const { return pages_lost.load() != 0; }

void MappedFile::release_before(uintmax_t offset) {
    // Whole large pages (the mapping begins at a 2 MiB boundary), so that the memory held stays
    // near the one being searched, and a page the page cache keeps large is let go in one piece.
    constexpr uintmax_t LARGE_PAGE = 2u << 20;
    const uintmax_t upto = offset / LARGE_PAGE * LARGE_PAGE;
    if (upto <= released_) return;
    madvise(base_ + released_, static_cast<size_t>(upto - released_), MADV_DONTNEED);
    released_ = upto;
}

}  // namespace qgrep
