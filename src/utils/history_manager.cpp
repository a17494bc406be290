/*
 * Keeps the prompts in memory, oldest first, with an optional index that exists only while the
 * user browses them. New prompts go both to this list and to the shared persister, which does the
 * file work.
 */
#include "utils/history_manager.hpp"

#include <asio/post.hpp>

#include "common/text.hpp"

namespace qarv::utils::history_manager {

using history_persist::kLimit;

HistoryManager::HistoryManager(std::shared_ptr<history_persist::Persister> persister,
                               std::vector<std::string> entries)
    : entries_(std::move(entries)), persister_(std::move(persister)) {}

HistoryManager HistoryManager::load() {
    auto path = history_persist::history_file();
    std::vector<std::string> entries;
    if (path) {
        if (auto read = history_persist::try_read_entries(*path)) entries = std::move(*read);
    }
    return HistoryManager(std::make_shared<history_persist::Persister>(path), std::move(entries));
}

void HistoryManager::add(const std::string& raw) {
    std::string text(qarv::text::trim(raw));
    if (text.empty()) return;
    // Only the newest entry is compared, so "a", "b", "a" keeps all three.
    if (!entries_.empty() && entries_.back() == text) return;
    entries_.push_back(text);
    persister_->record(std::move(text));
    if (entries_.size() > kLimit) entries_.erase(entries_.begin(), entries_.end() - kLimit);
}

std::optional<std::string> HistoryManager::get_previous(const std::string& current) {
    if (entries_.empty()) return std::nullopt;
    if (!position_) {
        saved_input_ = current;
        position_ = entries_.size();
    }
    if (*position_ == 0) return std::nullopt;
    // Navigation starts one past the newest entry: with three entries, position 3 becomes index 2.
    // The clamp keeps the index valid if add has trimmed the list since the last step.
    position_ = std::min(*position_, entries_.size()) - 1;
    return entries_[*position_];
}

std::optional<std::string> HistoryManager::get_next() {
    if (!position_) return std::nullopt;
    if (*position_ + 1 < entries_.size()) {
        ++*position_;
        return entries_[*position_];
    }
    position_.reset();
    return std::exchange(saved_input_, std::string());
}

void HistoryManager::reset_navigation() {
    position_.reset();
    saved_input_.clear();
}

void HistoryManager::persist(const asio::any_io_executor& blocking) const {
    // The task holds its own shared pointer, so the persister outlives this object if the flush
    // runs late.
    asio::post(blocking, [p = persister_] { p->flush(); });
}

}  // namespace qarv::utils::history_manager
