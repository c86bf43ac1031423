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
// The UTF-8 corpus is prose in six languages (French, German, Spanish, Polish, Russian, Greek), a
// language per paragraph, from real function words and syllables with the language's letters; the
// planted words carry accents (électricité, its misspellings that keep the é, ÉLECTRICITÉ, rêve
// and rève) and one 30-character phrase is planted exact or with one or two errors.
//
// The scaling corpora (--scaling) serve the curves of time against text size, pattern length,
// errors and pattern count: the same prose at any size, prose with a paragraph a line (about 380
// characters) in which one 232-character passage of letters and spaces is planted exact or with
// one or two errors (first letter kept, as above), so that patterns of 5 to 200 characters taken
// from its start have lines to find, and nested pattern lists of 10 to 100,000 words.
//
// Usage: gen_corpus OUTDIR PROSE_MB DNA_MB [UTF8_MB]
//   writes OUTDIR/prose.txt, OUTDIR/dna.txt, OUTDIR/words1000.txt, OUTDIR/words20000.txt, and with
//   UTF8_MB OUTDIR/utf8.txt and OUTDIR/utf8words1000.txt
// gen_corpus --scaling OUTDIR PROSE_MB PARAGRAPHS_MB
//   writes OUTDIR/prose.txt, OUTDIR/paragraphs.txt, OUTDIR/passage.txt and OUTDIR/patternsN.txt
//   for N = 10, 30, 100, ..., 100000
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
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
template <class Str>
int fewest_edits(const Str &pattern, const Str &text, bool keep_first) {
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
template <class Str, class Char = typename Str::value_type>
Str misspell_in(Rng &rng, const Str &word, int errors, const Char *alphabet) {
    const uint32_t letters = static_cast<uint32_t>(std::char_traits<Char>::length(alphabet));
    for (;;) {
        Str w = word;
        for (int e = 0; e < errors; e++) {
            const size_t pos = 1 + rng.below(static_cast<uint32_t>(w.size() - 1));
            uint32_t k = rng.below(letters);
            while (alphabet[k] == w[pos]) k = (k + 1) % letters;
            const Char c = alphabet[k];
            switch (rng.below(3)) {
                case 0: w[pos] = c; break;                                          // substitution
                case 1: w.insert(w.begin() + static_cast<long>(pos), c); break;     // insertion
                default: if (w.size() > 3) w.erase(pos, 1); break;                  // deletion
            }
        }
        if (fewest_edits(word, w, false) == fewest_edits(word, w, true)) return w;
    }
}

std::string misspell(Rng &rng, const std::string &word, int errors, const char *alphabet = "abcdefghijklmnopqrstuvwxyz") {
    return misspell_in(rng, word, errors, alphabet);
}

// ---- UTF-8 prose ----

std::string utf8(const std::u32string &s) {
    std::string out;
    for (char32_t c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

struct Language {
    std::vector<std::u32string> function_words, onsets, vowels, codas;
    std::u32string letters;   // for misspellings
    std::vector<std::string> vocab;   // encoded, most common first
    std::vector<double> cum;
    double total = 0;
};

std::vector<std::u32string> split(const std::u32string &s) {
    std::vector<std::u32string> out(1);
    for (char32_t c : s) {
        if (c == U' ') out.emplace_back();
        else out.back() += c;
    }
    return out;
}

std::vector<Language> make_languages(Rng &rng) {
    struct Spec { const char32_t *words, *onsets, *vowels, *codas, *letters; };
    const Spec specs[] = {
        {U"le la les de des du et à en un une est que qui dans pour pas sur au avec ce il elle ne se plus par son été où même très être après",
         U"b c d f g l m n p r s t v ch qu", U"a e i o u é è ê à â ou ai eau oi", U"_ _ n r s t l nt", U"abcdefghilmnoprstuvéèêàâçôûù"},
        {U"der die das und ist nicht ein eine zu mit für auf dem den von sich über schön grün weiß groß",
         U"b d f g h k l m n p r s t w sch st z", U"a e i o u ä ö ü ei au ie", U"_ n r s t ch ß ng", U"abdefghiklmnoprstuwzäöüß"},
        {U"el la los las de que y en un una es por con para como más pero sus año también señor",
         U"b c d f g l m n p r s t v ll ñ", U"a e i o u á é í ó ú ue ie", U"_ _ n s r l", U"abcdefgilmnoprstuvñáéíóú"},
        {U"i w na z do nie się że to jest jak co po ale przez już może być",
         U"b c d g k l ł m n p r s t w z sz cz rz ż ź ś", U"a e i o u y ą ę ó", U"_ _ ć ń k m sz ł", U"abcdegiklłmnoprstuwyząęóżźśćń"},
        {U"и в не на я что он с как а то все она так его но да ты к у же вы за бы по только",
         U"б в г д ж з к л м н п р с т ф х ц ч ш щ", U"а е ё и о у ы э ю я", U"_ _ й н т ть сть к л", U"абвгдежзийклмнопрстуфхцчшщыэюя"},
        {U"και το της η να του σε με την που από για τα είναι ο στο δεν θα",
         U"β γ δ ζ θ κ λ μ ν ξ π ρ σ τ φ χ ψ", U"α ε η ι ο υ ω ά έ ή ί ό ύ ώ", U"_ _ ς ν ρ", U"αβγδεζηθικλμνξοπρστυφχψωάέήίόύώ"},
    };
    std::vector<Language> langs;
    std::unordered_set<std::string> seen;
    for (const Spec &sp : specs) {
        Language l;
        l.function_words = split(sp.words);
        l.onsets = split(sp.onsets);
        l.vowels = split(sp.vowels);
        l.codas = split(sp.codas);
        for (auto &c : l.codas)
            if (c == U"_") c.clear();
        l.letters = sp.letters;
        for (const auto &w : l.function_words) l.vocab.push_back(utf8(w));
        while (l.vocab.size() < 12000) {
            std::u32string w;
            const int syllables = 1 + static_cast<int>(rng.below(4));
            for (int i = 0; i < syllables; i++) {
                w += l.onsets[rng.below(static_cast<uint32_t>(l.onsets.size()))];
                w += l.vowels[rng.below(static_cast<uint32_t>(l.vowels.size()))];
                if (i + 1 == syllables) w += l.codas[rng.below(static_cast<uint32_t>(l.codas.size()))];
            }
            // The final sigma stands at the end of a word only.
            for (size_t k = 0; k + 1 < w.size(); k++)
                if (w[k] == U'ς') w[k] = U'σ';
            const std::string e = utf8(w);
            if (w.size() < 2 || e.find("lectricit") != std::string::npos || e.find("rêve") != std::string::npos ||
                e.find("rève") != std::string::npos || !seen.insert(e).second)
                continue;
            l.vocab.push_back(e);
        }
        l.cum.resize(l.vocab.size());
        for (size_t r = 0; r < l.vocab.size(); r++)
            l.cum[r] = l.total += 1.0 / std::pow(static_cast<double>(r + 1), 1.05);
        langs.push_back(std::move(l));
    }
    return langs;
}

void write_utf8_prose(const std::string &dir, long long bytes, Rng &rng) {
    std::vector<Language> langs = make_languages(rng);
    const std::string path = dir + "/utf8.txt";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) { std::perror(path.c_str()); std::exit(1); }
    const std::u32string planted = U"électricité";
    const std::u32string phrase = U"la cathédrale illuminée du soir";   // the scenario searches its first 30
    long long written = 0, sentence_no = 0;
    std::string line;
    size_t line_chars = 0;
    auto flush_line = [&] {
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), f);
        written += static_cast<long long>(line.size());
        line.clear();
        line_chars = 0;
    };
    auto add = [&](const std::string &word, size_t chars) {
        if (!line.empty() && line_chars + 1 + chars > 78) flush_line();
        if (!line.empty()) {
            line += ' ';
            line_chars++;
        }
        line += word;
        line_chars += chars;
    };
    auto chars_of = [](const std::string &s) {
        size_t n = 0;
        for (unsigned char c : s) n += (c & 0xC0) != 0x80;
        return n;
    };
    const Language *lang = &langs[0];
    while (written < bytes) {
        const int words = 4 + static_cast<int>(rng.below(24));
        for (int i = 0; i < words; i++) {
            std::string w;
            const uint32_t plant = rng.below(20000);
            if (plant == 0) w = utf8(planted);
            else if (plant == 1) w = utf8(misspell_in(rng, planted, 1, lang == &langs[0] ? U"abcdeilmnoprstuéèê" : U"abcdeilmnoprstu"));
            else if (plant == 2) w = utf8(misspell_in(rng, planted, 2, U"abcdeilmnoprstuéèê"));
            else if (plant == 3) w = "ÉLECTRICITÉ";
            else if (plant == 4) w = rng.below(2) ? "rêve" : "rève";
            else {
                const double u = rng.unit() * lang->total;
                w = lang->vocab[static_cast<size_t>(std::lower_bound(lang->cum.begin(), lang->cum.end(), u) - lang->cum.begin())];
            }
            if (i + 1 == words) w += rng.below(5) == 0 ? "?" : ".";
            else if (rng.below(9) == 0) w += ",";
            add(w, chars_of(w));
        }
        if (++sentence_no % 4000 == 0) {
            const int errs = static_cast<int>((sentence_no / 4000) % 3);
            const std::u32string p = errs ? phrase.substr(0, 4) + misspell_in(rng, phrase.substr(4), errs, U"abcdeilmnorstué")
                                          : phrase;
            add(utf8(p), p.size());
        }
        if (rng.below(7) == 0) {
            flush_line();
            std::fputc('\n', f);
            written++;
            lang = &langs[rng.below(static_cast<uint32_t>(langs.size()))];
        }
    }
    if (!line.empty()) flush_line();
    std::fclose(f);

    // 1000 words of all six languages, of at least four characters, from the middle ranks.
    const std::string wpath = dir + "/utf8words1000.txt";
    FILE *wf = std::fopen(wpath.c_str(), "wb");
    if (!wf) { std::perror(wpath.c_str()); std::exit(1); }
    std::unordered_set<std::string> picked;
    std::vector<std::string> order;
    while (order.size() < 1000) {
        const Language &l = langs[order.size() % langs.size()];
        const std::string &w = l.vocab[100 + rng.below(static_cast<uint32_t>(l.vocab.size() - 100))];
        if (chars_of(w) >= 4 && picked.insert(w).second) order.push_back(w);
    }
    for (const auto &w : order) std::fprintf(wf, "%s\n", w.c_str());
    std::fclose(wf);
}

// The long passage of the paragraph corpus: letters and spaces only, so that every prefix is a
// plain pattern to every tool. It opens with a word that the vocabulary cannot build (no syllable
// has a q), so that its exact prefixes select the planted copies and few other lines, but with a
// common letter: a matcher that starts every approximate match at the pattern's first letter
// gets no help from a rare one, as it would on a passage that began with a z.
const char kPassage[] =
    "squall winds carried the smell of brine across the harbour while an old ferryman counted barrels"
    " and wrote their number into the ledger that nobody had opened since the winter storm had drowned"
    " the northern pier and the chapel bells";

// wrap: break lines at 78 characters (else a paragraph is one line); passage_every: plant kPassage
// every so many sentences, exact or with one or two errors (0: never). The main corpus wraps and
// plants no passage, and draws from rng exactly as it did before these choices existed.
struct ProseLayout {
    bool wrap = true;
    long long passage_every = 0;
};

void write_prose(const std::string &path, long long bytes, std::vector<std::string> &vocab, Rng &rng,
                 ProseLayout layout = {}) {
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
        if (layout.wrap && !line.empty() && line.size() + 1 + word.size() > 78) flush_line();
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
        if (layout.passage_every && sentence_no % layout.passage_every == 0) {
            const std::string passage = kPassage;
            const int errs = static_cast<int>((sentence_no / layout.passage_every) % 3);
            // The words are added one by one, so a wrapped line breaks inside the passage as it
            // would inside any sentence.
            const std::string p = errs ? misspell(rng, passage, errs) : passage;
            size_t from = 0;
            while (from < p.size()) {
                size_t to = p.find(' ', from);
                if (to == std::string::npos) to = p.size();
                add(p.substr(from, to - from));
                from = to + 1;
            }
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

// Pattern files of growing size for the -f scaling curve: each list is the start of the next, so
// the curve shows the cost of more patterns and not of other ones. The pool is the vocabulary from
// rank 150 on (words that occur, none of them very common) and, past its end, more syllable-built
// words that are not in the vocabulary (names that occur at most inside longer words), shuffled
// together.
void write_pattern_lists(const std::string &dir, const std::vector<std::string> &vocab, Rng &rng) {
    const size_t counts[] = {10, 30, 100, 300, 1000, 3000, 10000, 30000, 100000};
    const size_t most = counts[sizeof counts / sizeof *counts - 1];
    std::unordered_set<std::string> seen(vocab.begin(), vocab.end());
    std::vector<std::string> pool;
    for (size_t r = 150; r < vocab.size(); r++)
        if (vocab[r].size() >= 4) pool.push_back(vocab[r]);
    while (pool.size() < most) {
        std::string w = make_word(rng);
        if (w.size() >= 5 && !contains_planted(w) && seen.insert(w).second) pool.push_back(w);
    }
    for (size_t i = pool.size() - 1; i > 0; i--)
        std::swap(pool[i], pool[rng.below(static_cast<uint32_t>(i + 1))]);
    for (size_t n : counts) {
        const std::string path = dir + "/patterns" + std::to_string(n) + ".txt";
        FILE *f = std::fopen(path.c_str(), "wb");
        if (!f) { std::perror(path.c_str()); std::exit(1); }
        for (size_t i = 0; i < n; i++) std::fprintf(f, "%s\n", pool[i].c_str());
        std::fclose(f);
    }
}

std::vector<std::string> make_vocabulary(Rng &rng) {
    std::vector<std::string> vocab(std::begin(kFunctionWords), std::end(kFunctionWords));
    std::unordered_set<std::string> seen(vocab.begin(), vocab.end());
    while (vocab.size() < 60000) {
        std::string w = make_word(rng);
        if (w.size() < 2 || contains_planted(w) || !seen.insert(w).second) continue;
        vocab.push_back(w);
    }
    return vocab;
}

// The corpora of the scaling curves: prose.txt from the main corpus' seed and vocabulary (so its
// first bytes are the main prose corpus, and the smaller sizes can be cut from it), paragraphs.txt
// (the same vocabulary under another seed, a paragraph a line, the long passage planted every
// 2000 sentences), passage.txt (the passage, from which the runner takes its patterns) and the
// pattern lists.
int write_scaling(const std::string &dir, long long prose, long long paragraphs) {
    Rng rng{0x9E3779B97F4A7C15ULL};
    std::vector<std::string> vocab = make_vocabulary(rng);
    write_prose(dir + "/prose.txt", prose, vocab, rng);
    Rng paragraph_rng{0xBF58476D1CE4E5B9ULL};
    write_prose(dir + "/paragraphs.txt", paragraphs, vocab, paragraph_rng, ProseLayout{false, 2000});
    const std::string path = dir + "/passage.txt";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) { std::perror(path.c_str()); std::exit(1); }
    std::fprintf(f, "%s\n", kPassage);
    std::fclose(f);
    Rng list_rng{0x94D049BB133111EBULL};
    write_pattern_lists(dir, vocab, list_rng);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 5 && std::string(argv[1]) == "--scaling")
        return write_scaling(argv[2], std::atoll(argv[3]) * 1000000LL, std::atoll(argv[4]) * 1000000LL);
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: gen_corpus OUTDIR PROSE_MB DNA_MB [UTF8_MB]\n"
                             "       gen_corpus --scaling OUTDIR PROSE_MB PARAGRAPHS_MB\n");
        return 2;
    }
    std::string dir = argv[1];
    long long prose = std::atoll(argv[2]) * 1000000LL, dna = std::atoll(argv[3]) * 1000000LL;
    Rng rng{0x9E3779B97F4A7C15ULL};
    std::vector<std::string> vocab = make_vocabulary(rng);
    write_prose(dir + "/prose.txt", prose, vocab, rng);
    write_dna(dir + "/dna.txt", dna, rng);
    write_words(dir + "/words1000.txt", vocab, 1000, rng);
    write_words(dir + "/words20000.txt", vocab, 20000, rng);
    if (argc == 5) {
        Rng utf8_rng{0xD1B54A32D192ED03ULL};
        write_utf8_prose(dir, std::atoll(argv[4]) * 1000000LL, utf8_rng);
    }
    return 0;
}
