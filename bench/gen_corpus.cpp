// Deterministic benchmark corpora: English-like prose, DNA, and word lists for pattern files.
//
// Everything comes from one fixed seed, so two runs on any machine write the same bytes; nothing is
// downloaded. The prose draws words from a generated vocabulary (a few hundred real function words
// at the top ranks, then syllable-built words) by a Zipf law, in sentences of varied length wrapped
// into lines of at most 78 characters, with blank lines between paragraphs. A few rare words and
// phrases, and misspellings of them that keep their first letter, are planted at known places so
// that the exact and approximate scenarios have something to find. A planted word is never
// capitalised at the start of a sentence, and a misspelling is kept only if no cheaper match edits
// its first letter: a matcher that never edits the pattern's first letter must find the same lines
// as one that does, so that the counts of the approximate scenarios differ for no reason but speed.
//
// Usage: gen_corpus OUTDIR PROSE_MB DNA_MB
//   writes OUTDIR/prose.txt, OUTDIR/dna.txt, OUTDIR/words1000.txt, OUTDIR/words20000.txt
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

struct Rng {  // xorshift64*: small, fast and the same everywhere
    uint64_t s;
    uint64_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 2685821657736338717ULL;
    }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

const char *const kFunctionWords[] = {
    "the", "of", "and", "to", "a", "in", "is", "that", "for", "it", "as", "was", "with", "be",
    "by", "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have",
    "an", "had", "they", "you", "were", "their", "one", "all", "we", "can", "her", "has",
    "there", "been", "if", "more", "when", "will", "would", "who", "so", "no", "she", "other",
    "its", "may", "these", "what", "them", "than", "some", "him", "time", "into", "only", "do",
    "could", "new", "about", "two", "over", "our", "first", "any", "my", "like", "now", "then",
    "also", "after", "made", "many", "before", "must", "through", "years", "where", "much",
    "your", "well", "down", "should", "because", "each", "just", "those", "people", "how",
    "too", "little", "state", "good", "very", "make", "world", "still", "own", "see", "men",
    "work", "long", "get", "here", "between", "both", "life", "being", "under", "never", "day",
    "same", "another", "know", "while", "last", "might", "us", "great", "old", "year", "off",
    "come", "since", "against", "go", "came", "right", "used", "take", "three", "house",
    "water", "light", "river", "garden", "window", "morning", "evening", "letter", "road"};

const char *const kOnsets[] = {"b", "c", "d", "f", "g", "h", "l", "m", "n", "p", "r", "s", "t",
                               "v", "w", "st", "tr", "pl", "gr", "br", "ch", "sh", "th", "cr"};
const char *const kVowels[] = {"a", "e", "i", "o", "u", "ea", "ou", "ai", "io", "ie"};
const char *const kCodas[] = {"", "", "", "n", "r", "s", "t", "l", "nd", "st", "ck", "rt", "m"};

// Words that must not occur by chance: the vocabulary builder skips them.
const char *const kPlanted[] = {"quixotic", "magnolia", "lighthouse", "keeper", "counted"};

std::string make_word(Rng &rng) {
    std::string w;
    int syllables = 1 + static_cast<int>(rng.below(4));
    for (int i = 0; i < syllables; i++) {
        w += kOnsets[rng.below(sizeof kOnsets / sizeof *kOnsets)];
        w += kVowels[rng.below(sizeof kVowels / sizeof *kVowels)];
        if (i + 1 == syllables || rng.below(3) == 0) w += kCodas[rng.below(sizeof kCodas / sizeof *kCodas)];
    }
    return w;
}

bool contains_planted(const std::string &w) {
    for (const char *p : kPlanted)
        if (w.find(p) != std::string::npos || std::string(p).find(w) == 0) return true;
    return false;
}

// The fewest edits with which pattern matches somewhere in text (start and end free); with
// keep_first, only matches whose first pattern letter stands unedited on a text letter count.
int fewest_edits(const std::string &pattern, const std::string &text, bool keep_first) {
    const size_t m = pattern.size();
    int best = static_cast<int>(m);
    for (size_t start = 0; start < text.size(); start++) {
        if (keep_first && text[start] != pattern[0]) continue;
        // col[i]: edits to match pattern[first..i) against the text from start up to here.
        const size_t first = keep_first ? 1 : 0;
        const size_t from = keep_first ? start + 1 : start;
        std::vector<int> col(m + 1);
        for (size_t i = first; i <= m; i++) col[i] = static_cast<int>(i - first);
        best = std::min(best, col[m]);
        for (size_t j = from; j < text.size(); j++) {
            int diag = col[first];
            col[first] = keep_first ? static_cast<int>(j + 1 - from) : 0;
            for (size_t i = first + 1; i <= m; i++) {
                const int up = col[i];
                col[i] = std::min({up + 1, col[i - 1] + 1, diag + (pattern[i - 1] == text[j] ? 0 : 1)});
                diag = up;
            }
            best = std::min(best, col[m]);
        }
        if (!keep_first) break;  // with a free start one pass from the first letter covers all
    }
    return best;
}

// A copy of word with `errors` edits, new letters drawn from alphabet, such that the copy is found
// with as few edits when the first letter may be edited as when it may not: a matcher that never
// edits the first letter then selects the same lines as one that does.
std::string misspell(Rng &rng, const std::string &word, int errors, const char *alphabet = "abcdefghijklmnopqrstuvwxyz") {
    const uint32_t letters = static_cast<uint32_t>(std::char_traits<char>::length(alphabet));
    for (;;) {
        std::string w = word;
        for (int e = 0; e < errors; e++) {
            const size_t pos = 1 + rng.below(static_cast<uint32_t>(w.size() - 1));
            uint32_t k = rng.below(letters);
            while (alphabet[k] == w[pos]) k = (k + 1) % letters;
            const char c = alphabet[k];
            switch (rng.below(3)) {
                case 0: w[pos] = c; break;                                          // substitution
                case 1: w.insert(w.begin() + static_cast<long>(pos), c); break;     // insertion
                default: if (w.size() > 3) w.erase(pos, 1); break;                  // deletion
            }
        }
        if (fewest_edits(word, w, false) == fewest_edits(word, w, true)) return w;
    }
}

void write_prose(const std::string &path, long long bytes, std::vector<std::string> &vocab, Rng &rng) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) { std::perror(path.c_str()); std::exit(1); }
    // Zipf weights over ranks, as a cumulative table for binary search.
    std::vector<double> cum(vocab.size());
    double total = 0;
    for (size_t r = 0; r < vocab.size(); r++) cum[r] = total += 1.0 / std::pow(static_cast<double>(r + 1), 1.05);
    const std::string phrase = "the lighthouse keeper counted the waves";
    long long written = 0;
    std::string line;
    auto flush_line = [&] {
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), f);
        written += static_cast<long long>(line.size());
        line.clear();
    };
    auto add = [&](const std::string &word) {
        if (!line.empty() && line.size() + 1 + word.size() > 78) flush_line();
        if (!line.empty()) line += ' ';
        line += word;
    };
    long long sentence_no = 0;
    while (written < bytes) {
        int words = 4 + static_cast<int>(rng.below(24));
        for (int i = 0; i < words; i++) {
            std::string w;
            const uint32_t plant = rng.below(20000);
            if (plant == 0) w = "quixotic";
            else if (plant == 1) w = "magnolia";
            else if (plant == 2) w = misspell(rng, "magnolia", 1);
            else if (plant == 3) w = misspell(rng, "magnolia", 2);
            else {
                double u = rng.unit() * total;
                w = vocab[static_cast<size_t>(std::lower_bound(cum.begin(), cum.end(), u) - cum.begin())];
            }
            if (i == 0 && plant > 3) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
            if (i + 1 == words) w += rng.below(5) == 0 ? "?" : ".";
            else if (rng.below(9) == 0) w += ",";
            add(w);
        }
        if (++sentence_no % 4000 == 0) {  // the long phrase, exact or with one or two errors
            int errs = static_cast<int>((sentence_no / 4000) % 3);
            std::string p = errs ? phrase.substr(0, 4) + misspell(rng, phrase.substr(4), errs) : phrase;
            add(p);
        }
        if (rng.below(7) == 0) {
            flush_line();
            line.clear();
            std::fputc('\n', f);
            written++;
        }
    }
    if (!line.empty()) flush_line();
    std::fclose(f);
}

void write_dna(const std::string &path, long long bytes, Rng &rng) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) { std::perror(path.c_str()); std::exit(1); }
    const std::string mer20 = "gattacacgtagcttgacca";
    const std::string mer30 = "ccgtaatgcatcgatgcaagtctagcatgg";
    const char bases[] = "acgt";
    long long written = 0, lines = 0;
    std::string line(60, 'a');
    while (written < bytes) {
        for (char &c : line) c = bases[rng.below(4)];
        if (++lines % 5000 == 0) {
            std::string plant = (lines / 5000) % 2 ? mer20 : misspell(rng, mer30, 2, "acgt");
            line.replace(10, plant.size(), plant);
            line.resize(60);
        }
        std::fwrite(line.data(), 1, line.size(), f);
        std::fputc('\n', f);
        written += 61;
    }
    std::fclose(f);
}

void write_words(const std::string &path, const std::vector<std::string> &vocab, size_t n, Rng &rng) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) { std::perror(path.c_str()); std::exit(1); }
    // Mostly rare and middling words, a few common ones: a realistic list of names to look for.
    std::vector<size_t> picked;
    while (picked.size() < n) {
        size_t r = 150 + rng.below(static_cast<uint32_t>(vocab.size() - 150));
        if (vocab[r].size() >= 4) picked.push_back(r);
    }
    std::sort(picked.begin(), picked.end());
    picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
    while (picked.size() < n) picked.push_back(150 + picked.size());
    for (size_t i = 0; i < n; i++) std::fprintf(f, "%s\n", vocab[picked[i]].c_str());
    std::fclose(f);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: gen_corpus OUTDIR PROSE_MB DNA_MB\n");
        return 2;
    }
    std::string dir = argv[1];
    long long prose = std::atoll(argv[2]) * 1000000LL, dna = std::atoll(argv[3]) * 1000000LL;
    Rng rng{0x9E3779B97F4A7C15ULL};
    std::vector<std::string> vocab(std::begin(kFunctionWords), std::end(kFunctionWords));
    std::unordered_set<std::string> seen(vocab.begin(), vocab.end());
    while (vocab.size() < 60000) {
        std::string w = make_word(rng);
        if (w.size() < 2 || contains_planted(w) || !seen.insert(w).second) continue;
        vocab.push_back(w);
    }
    write_prose(dir + "/prose.txt", prose, vocab, rng);
    write_dna(dir + "/dna.txt", dna, rng);
    write_words(dir + "/words1000.txt", vocab, 1000, rng);
    write_words(dir + "/words20000.txt", vocab, 20000, rng);
    return 0;
}
