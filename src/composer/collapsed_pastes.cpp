/*
 * Finds remembered pastes inside a message, describes them as JSON metadata, and turns a message
 * with such metadata back into text with short labels. `CollapsedPastes::display` writes the
 * items; `marked_range` checks each one against the text again, and `ranges` sorts them and drops
 * overlaps. `collapse_marked` then swaps the ranges for labels and notes where the labels lie,
 * which `lines`, `segments` and `truncated` rely on. Starts and ends are byte offsets, while the
 * counts in items and labels are characters.
 */
#include "composer/collapsed_pastes.hpp"

#include <string.h>

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <map>
#include <memory>

#include "common/text.hpp"
#include "common/utf8.hpp"

namespace qarv::collapsed_pastes {

namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

// Every non-overlapping occurrence of `needle` in `hay`, left to right.
template <typename F>
void for_each_occurrence(std::string_view hay, std::string_view needle, F&& f) {
    std::size_t at = 0;
    // The needle must not be empty, since `at` moves on by its size; `display` skips empty
    // candidates.
    while (at + needle.size() <= hay.size()) {
        const void* hit = ::memmem(hay.data() + at, hay.size() - at, needle.data(), needle.size());
        if (!hit) return;
        const auto start = static_cast<std::size_t>(static_cast<const char*>(hit) - hay.data());
        f(start);
        // Continues behind the hit, so "aa" in "aaaa" is found at 0 and 2 but not at 1.
        at = start + needle.size();
    }
}

// Needles of one length searched together: one pass of a rolling hash over
// `hay` instead of one search per needle, each window's hash first tested
// against a bit filter of the needles' hashes. Every non-overlapping
// occurrence of each needle, left to right, as `for_each_occurrence` gives it;
// f(needle index, start). A hash that matches is always checked byte by byte.
template <typename F>
void for_each_occurrence_of_all(std::string_view hay, const std::vector<std::string_view>& needles, F&& f) {
    constexpr std::uint64_t kBase = 0x100000001b3ULL;
    // The list must hold at least one needle, and all of them must have the length of the first,
    // because a single window size serves them all.
    const std::size_t len = needles.front().size();
    if (len == 0 || len > hay.size()) return;
    // Σ s[i]·kBase^(n-1-i), four bytes per step so that the multiplications
    // of a block do not wait on each other.
    constexpr std::uint64_t kBase2 = kBase * kBase;
    constexpr std::uint64_t kBase3 = kBase2 * kBase;
    constexpr std::uint64_t kBase4 = kBase2 * kBase2;
    auto hash_of = [&](std::string_view s) {
        const auto* b = reinterpret_cast<const unsigned char*>(s.data());
        std::uint64_t h = 0;
        std::size_t i = 0;
        for (; i + 4 <= s.size(); i += 4)
            h = h * kBase4 + (b[i] * kBase3 + b[i + 1] * kBase2 + b[i + 2] * kBase + b[i + 3]);
        for (; i < s.size(); ++i) h = h * kBase + b[i];
        return h;
    };
    // The byte that leaves had weight kBase^(len-1), and the step to the next window multiplies
    // the hash by kBase once more before that byte is subtracted.
    std::uint64_t top = 1;  // kBase^len, the weight of the byte leaving the window
    for (std::size_t i = 0; i < len; ++i) top *= kBase;

    auto filter = std::make_unique<std::bitset<1 << 16>>();
    // A multimap, because different needles may share a hash.
    std::multimap<std::uint64_t, std::size_t> by_hash;
    for (std::size_t i = 0; i < needles.size(); ++i) {
        const std::uint64_t h = hash_of(needles[i]);
        // The top 16 bits of the hash pick one of the 65536 filter bits. A clear bit rules out
        // every needle, while a set one only leads to the lookup.
        filter->set(h >> 48);
        by_hash.emplace(h, i);
    }
    // Kept per needle: an occurrence of one needle may overlap that of another, and both are
    // reported. Overlaps between different texts are settled later, in `display`.
    std::vector<std::size_t> next(needles.size(), 0);  // the first start each needle may take next

    const auto* bytes = reinterpret_cast<const unsigned char*>(hay.data());
    std::uint64_t h = hash_of(hay.substr(0, len));
    for (std::size_t start = 0;; ++start) {
        if (filter->test(h >> 48)) {
            const auto [first, last] = by_hash.equal_range(h);
            for (auto it = first; it != last; ++it) {
                const std::size_t i = it->second;
                if (start < next[i] || hay.compare(start, len, needles[i]) != 0) continue;
                f(i, start);
                next[i] = start + len;
            }
        }
        // Stops at the last full window, before the step below would read past the end of `hay`.
        if (start + len >= hay.size()) break;
        // With two-byte windows over "abc", a·B+b becomes (a·B+b)·B + c - B²·a, which is b·B+c,
        // the hash of "bc". Unsigned arithmetic wraps modulo 2^64, so the subtraction stays exact.
        h = h * kBase + bytes[start + len] - top * bytes[start];
    }
}

bool is_count(const Json& v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0); }

}  // namespace

std::string fingerprint(std::string_view bytes) {
    std::uint64_t h = kFnvOffset;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= kFnvPrime;
    }
    // Sixteen digits and the terminating null. The zero padding keeps the width fixed, as
    // `marked_range` compares fingerprints as strings.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return std::string(buf, 16);
}

std::string label(std::size_t count) { return "[Pasted " + std::to_string(count) + " characters]"; }

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    // Counts the bytes that begin a character, so "é" with its two bytes counts once.
    for (unsigned char c : text)
        if (!utf8::is_continuation(c)) ++n;
    return n;
}

std::optional<MarkedRange> marked_range(std::string_view text, const Json& item) {
    const auto start_it = item.find("start");
    const auto chars_it = item.find("chars");
    const auto hash_it = item.find("hash");
    if (start_it == item.end() || chars_it == item.end() || hash_it == item.end()) return std::nullopt;
    if (!is_count(*start_it) || !is_count(*chars_it) || !hash_it->is_string()) return std::nullopt;
    const auto start = start_it->get<std::uint64_t>();
    const auto chars = chars_it->get<std::uint64_t>();
    std::uint64_t pasted = chars;
    // An item without a usable "pasted" count shows the length of the marked text instead.
    if (const auto p = item.find("pasted"); p != item.end() && is_count(*p)) pasted = p->get<std::uint64_t>();
    if (start > text.size()) return std::nullopt;
    // A start in the middle of a character is refused, since decoding from there would not follow
    // the character borders of the text.
    if (start < text.size() && utf8::is_continuation(static_cast<unsigned char>(text[start]))) return std::nullopt;
    std::size_t end = static_cast<std::size_t>(start);
    // `chars` comes from the metadata and may be any size; the walk gives up as soon as the text
    // ends, so a huge count costs no more than one pass over it.
    for (std::uint64_t n = 0; n < chars; ++n) {
        if (end >= text.size()) return std::nullopt;
        end += utf8::decode(text, end).len;
    }
    const std::string_view segment = text.substr(start, end - start);
    if (fingerprint(segment) != hash_it->get_ref<const std::string&>()) return std::nullopt;
    return MarkedRange{static_cast<std::size_t>(start), end, static_cast<std::size_t>(pasted)};
}

std::vector<MarkedRange> ranges(std::string_view text, const Json* display) {
    std::vector<MarkedRange> accepted;
    if (!display || !display->is_object()) return accepted;
    const auto content = display->find("content");
    if (content == display->end() || !content->is_array()) return accepted;
    for (const auto& item : *content) {
        if (!item.is_object()) continue;
        const auto type = item.find("type");
        if (type == item.end() || !type->is_string() || type->get_ref<const std::string&>() != kItemType) continue;
        if (auto r = marked_range(text, item)) accepted.push_back(*r);
    }
    // Order is by start, then end, so of two ranges with the same start the shorter one comes
    // first and wins.
    std::sort(accepted.begin(), accepted.end());
    std::vector<MarkedRange> out;
    std::size_t running = 0;
    for (const auto& r : accepted) {
        // Of 0 to 5, 3 to 8 and 5 to 9, the second is dropped and the third kept: touching ranges
        // do not overlap.
        if (r.start < running) continue;
        out.push_back(r);
        running = r.end;
    }
    return out;
}

Collapsed collapse_marked(std::string_view text, const std::optional<Json>& display) {
    Collapsed c;
    c.text.reserve(text.size());
    std::size_t at = 0;
    for (const auto& r : ranges(text, display)) {
        c.text.append(text.substr(at, r.start - at));
        const std::size_t label_start = c.text.size();
        // The label gives the size of the whole paste, which may be more than the marked range
        // when the message holds only a trimmed form.
        c.text += label(r.pasted);
        c.label_ranges.emplace_back(label_start, c.text.size());
        at = r.end;
    }
    c.text.append(text.substr(at));
    return c;
}

std::vector<Segment> segments(std::string_view line, std::size_t offset, const std::vector<Range>& label_ranges) {
    std::vector<Segment> out;
    std::size_t at = 0;
    for (const auto& [s, e] : label_ranges) {
        // Only labels that lie wholly within this line count; the offsets in `label_ranges` refer
        // to the whole text and are shifted by `offset` below.
        if (s < offset || e > offset + line.size()) continue;
        const std::size_t ls = s - offset;
        const std::size_t le = e - offset;
        if (ls < at) continue;
        if (ls > at) out.push_back({line.substr(at, ls - at), false});
        out.push_back({line.substr(ls, le - ls), true});
        at = le;
    }
    if (at < line.size()) out.push_back({line.substr(at), false});
    if (out.empty()) out.push_back({line.substr(0, 0), false});
    return out;
}

std::vector<std::vector<Segment>> Collapsed::lines() const {
    std::vector<std::vector<Segment>> out;
    const std::string_view all(text);
    std::size_t start = 0;
    // The second condition gives an empty text one empty line. For "a\n" the loop ends with
    // `start` at 2, so no empty line follows.
    while (start < all.size() || (start == 0 && all.empty())) {
        std::size_t nl = all.find('\n', start);
        const bool last = nl == std::string_view::npos;
        if (last) nl = all.size();
        std::string_view line = all.substr(start, nl - start);
        if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        // `start` remains the right offset even after a dropped "\r", because only the end of the
        // line was shortened.
        out.push_back(segments(line, start, label_ranges));
        if (last) break;
        start = nl + 1;
    }
    return out;
}

Collapsed Collapsed::truncated(std::string_view prefix, std::size_t limit) const {
    std::size_t cut = 0;
    // `limit` counts characters and `cut` bytes, so the cut falls between characters.
    for (std::size_t n = 0; n < limit && cut < text.size(); ++n) cut += utf8::decode(text, cut).len;
    Collapsed out;
    out.text.reserve(prefix.size() + cut);
    out.text += prefix;
    out.text.append(text, 0, cut);
    for (const auto& [s, e] : label_ranges) {
        if (s >= cut) continue;
        // A label that crosses the cut is shortened to it, and all ranges move right by the length
        // of the prefix.
        out.label_ranges.emplace_back(s + prefix.size(), std::min(e, cut) + prefix.size());
    }
    return out;
}

void CollapsedPastes::remember(Shared paste) {
    if (!paste) return;
    // Compares contents, not pointers. Null pastes were turned away above, so each entry can be
    // dereferenced.
    std::erase_if(entries_, [&](const Shared& e) { return *e == *paste; });
    entries_.push_back(std::move(paste));
    if (entries_.size() > kMaxRemembered) entries_.pop_front();
}

void CollapsedPastes::forget(std::string_view text) {
    std::erase_if(entries_, [&](const Shared& e) { return *e == text; });
}

// Searches for each paste as it is and with its outer white space trimmed at either or both ends,
// collects every hit, then keeps a set without overlaps from left to right. The views in the
// records point into `entries_`, which must not change meanwhile.
std::optional<Json> CollapsedPastes::display(std::string_view text) const {
    struct Record {
        std::size_t start;
        std::string_view candidate;
        std::size_t pasted;
    };
    std::vector<Record> records;
    // The distinct texts to look for, grouped by length: a paste's trimmed
    // forms are often the paste itself, and many pastes share one length.
    struct Needle {
        std::string_view text;
        std::vector<std::size_t> pasted;  // the character count of each paste this form belongs to
    };
    std::map<std::size_t, std::vector<Needle>> by_length;
    for (const auto& paste : entries_) {
        const std::string_view full(*paste);
        const std::size_t pasted = char_count(full);
        // A message may hold a paste without its outer white space. For the paste "abc\n" and the
        // message "abc", the item gets 3 as "chars" and 4 as "pasted".
        const std::string_view candidates[4] = {full, text::trim_end(full), text::trim_start(full), text::trim(full)};
        for (std::size_t k = 0; k < 4; ++k) {
            const std::string_view candidate = candidates[k];
            if (candidate.empty()) continue;
            // The same slice twice would only repeat its records.
            bool repeated = false;
            for (std::size_t j = 0; j < k; ++j)
                repeated = repeated || (candidates[j].data() == candidate.data() && candidates[j].size() == candidate.size());
            if (repeated) continue;
            auto& group = by_length[candidate.size()];
            // Texts of one length often share a long head (log lines): their tails tell them apart sooner.
            const std::size_t tail = std::min<std::size_t>(candidate.size(), 64);
            auto same = std::find_if(group.begin(), group.end(), [&](const Needle& n) {
                return n.text.substr(n.text.size() - tail) == candidate.substr(candidate.size() - tail) &&
                       n.text == candidate;
            });
            if (same == group.end()) {
                group.push_back({candidate, {pasted}});
            } else {
                // "abc\n" and "abc\n\n" share the trimmed form "abc": it is searched for once, but
                // keeps both counts, 4 and 5.
                same->pasted.push_back(pasted);
            }
        }
    }
    constexpr std::size_t kHashedGroup = 3;  // from this many needles of one length on, one hashed pass
    for (const auto& [length, group] : by_length) {
        auto add = [&, &group = group](std::size_t i, std::size_t start) {
            for (const std::size_t pasted : group[i].pasted) records.push_back({start, group[i].text, pasted});
        };
        if (group.size() < kHashedGroup) {
            for (std::size_t i = 0; i < group.size(); ++i)
                for_each_occurrence(text, group[i].text, [&](std::size_t start) { add(i, start); });
        } else {
            std::vector<std::string_view> needles;
            for (const auto& n : group) needles.push_back(n.text);
            for_each_occurrence_of_all(text, needles, add);
        }
    }
    if (records.empty()) return std::nullopt;
    // At the same start the longer candidate goes first, so a full paste wins over its trimmed
    // form. The sort is stable, so where two pastes share the same form, the count of the older
    // one is kept.
    std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
        if (a.start != b.start) return a.start < b.start;
        return a.candidate.size() > b.candidate.size();
    });
    Json content = Json::array();
    std::size_t running = 0;
    for (const auto& r : records) {
        // Skips a hit that begins inside an accepted one; the items therefore come out ascending
        // and without overlaps.
        if (r.start < running) continue;
        running = r.start + r.candidate.size();
        Json item = Json::object();
        item["type"] = kItemType;
        item["start"] = r.start;
        item["chars"] = char_count(r.candidate);
        item["hash"] = fingerprint(r.candidate);
        item["pasted"] = r.pasted;
        content.push_back(std::move(item));
    }
    Json out = Json::object();
    out["version"] = "1";
    out["host"] = "qarv";
    out["content"] = std::move(content);
    return out;
}

}  // namespace qarv::collapsed_pastes
