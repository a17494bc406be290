// Splitting text into display units: a grapheme cluster of non-zero width with
// the zero-width clusters that follow it (or, at the start, precede it). A
// control character other than tab stands alone; a tab takes in only
// zero-width clusters. Lazy: the iterator looks at most one cluster ahead.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>

namespace qarv::utils::graphemes {

struct DisplayUnit {
    std::size_t offset = 0;  // byte offset of the unit in the text
    std::string_view text;
    bool operator==(const DisplayUnit&) const = default;
};

class Units {
public:
    explicit Units(std::string_view text) : text_(text) {}

    // The next unit, or nothing when the text is used up.
    std::optional<DisplayUnit> next();

    class iterator {
    public:
        using value_type = DisplayUnit;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        explicit iterator(Units* units) : units_(units) { ++*this; }
        const DisplayUnit& operator*() const { return *current_; }
        const DisplayUnit* operator->() const { return &*current_; }
        iterator& operator++() {
            current_ = units_->next();
            return *this;
        }
        void operator++(int) { ++*this; }
        bool operator==(std::default_sentinel_t) const { return !current_; }

    private:
        Units* units_ = nullptr;
        std::optional<DisplayUnit> current_;
    };

    iterator begin() { return iterator(this); }
    std::default_sentinel_t end() { return {}; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t peeked_ = 0;  // length of the cluster at pos_ when already measured
};

inline Units split_graphemes(std::string_view text) { return Units(text); }

}  // namespace qarv::utils::graphemes
