// The prompt history the composer walks with Up and Down, across runs.
//
// Lives in the application state and is used only on the event-loop thread;
// the shared Persister writes new prompts in the background.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "utils/history_persist.hpp"

namespace qarv::utils::history_manager {

class HistoryManager {
public:
    // Reads the history file; a missing or unreadable file gives an empty history.
    static HistoryManager load();
    explicit HistoryManager(std::shared_ptr<history_persist::Persister> persister,
                            std::vector<std::string> entries = {});

    // Records a submitted prompt (trimmed; empty and repeated prompts are ignored).
    void add(const std::string& text);
    // One step older; saves `current` when navigation starts.
    std::optional<std::string> get_previous(const std::string& current);
    // One step newer, or the saved input when stepping past the newest entry.
    std::optional<std::string> get_next();
    void reset_navigation();
    bool is_navigating() const { return position_.has_value(); }
    // Starts a background flush on `blocking` and returns at once.
    void persist(const asio::any_io_executor& blocking) const;

    const std::vector<std::string>& entries() const { return entries_; }
    const std::shared_ptr<history_persist::Persister>& persister() const { return persister_; }

private:
    std::vector<std::string> entries_;
    std::string saved_input_;
    std::shared_ptr<history_persist::Persister> persister_;
    std::optional<std::size_t> position_;
};

}  // namespace qarv::utils::history_manager
