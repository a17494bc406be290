#include "qarv_code_project/qarv_code_project.hpp"

#include <fmt/format.h>

#include "common/message_id.hpp"
#include "event_loop/app.hpp"
#include "qarv_code_project/teleport.hpp"
#include "transcript/local.hpp"
#include "event_loop/view.hpp"
#include "server/process.hpp"
#include "utils/text.hpp"

namespace qarv::qarv_code_project {

namespace picker_detail {

bool inside(const tui::Rect& r, std::uint16_t column, std::uint16_t row) {
    return r.contains(tui::Position{column, row});
}

void error_message(app::App& app, std::string_view text) {
    transcript::local::add_message(app.view->transcript, message_id::make(), "command_error",
                                   text);
}

void reset(app::App& app) { *app.project_picker = State{}; }

}  // namespace picker_detail

std::optional<std::string> State::selected_option_id() const {
    if (!view || selection >= items.size()) return std::nullopt;
    return items[selection].option_id(*view);
}

void State::show_picker() {
    create.reset();
    search = Field{};
    items.clear();
    scroll = 0;
    search_focused = true;
    pressed.reset();
    drag_field = DragField::None;
    refresh(std::nullopt);
}

void State::refresh(std::optional<std::string> focus) {
    if (!view) return;
    if (!focus) focus = selected_option_id();
    items = items::build_project_picker_items(*view, search.text);
    std::optional<std::size_t> found;
    if (focus) {
        for (std::size_t i = 0; i < items.size() && !found; ++i)
            if (items[i].option_id(*view) == focus) found = i;
    }
    if (!found) {
        for (std::size_t i = 0; i < items.size() && !found; ++i)
            if (items[i].selectable()) found = i;
    }
    selection = found.value_or(0);
    manual_scroll = false;
}

void State::navigate(bool down) {
    const std::size_t n = items.size();
    if (n == 0) return;
    for (std::size_t step = 1; step <= n; ++step) {
        const std::size_t i = down ? (selection + step) % n : (selection + n - step % n) % n;
        if (!items[i].selectable()) continue;
        selection = i;
        manual_scroll = false;
        search_focused = false;
        return;
    }
}

void State::page(bool down) {
    const std::size_t n = items.size();
    if (n == 0) return;
    const std::size_t h = list_area.height;
    if (down) {
        const std::size_t start = std::min(selection > SIZE_MAX - h ? SIZE_MAX : selection + h, n - 1);
        for (std::size_t i = start; i < n; ++i) {
            if (!items[i].selectable()) continue;
            selection = i;
            manual_scroll = false;
            return;
        }
    } else {
        const std::size_t start = std::min(selection > h ? selection - h : 0, n - 1);
        for (std::size_t i = start + 1; i-- > 0;) {
            if (!items[i].selectable()) continue;
            selection = i;
            manual_scroll = false;
            return;
        }
    }
}

std::optional<std::size_t> State::selectable_index_at(std::uint16_t column, std::uint16_t row) const {
    if (!picker_detail::inside(list_area, column, row)) return std::nullopt;
    const std::size_t index = scroll + (row - list_area.y);
    if (index >= items.size() || !items[index].selectable()) return std::nullopt;
    return index;
}

std::string suggested_branch(const PickerView& view) {
    if (view.git.default_branch && !view.git.default_branch->empty()) return *view.git.default_branch;
    if (view.git.branch && !view.git.branch->empty()) return *view.git.branch;
    return "main";
}

void open(app::App& app, server::process::Client& client) {
    if (app.project_picker->busy) return;
    picker_detail::reset(app);
    request::start(app, client, request::Open{});
}

void result(app::App& app, std::string_view text) {
    transcript::local::add_message(app.view->transcript, message_id::make(), "command_result",
                                   text);
}

void select(app::App& app, server::process::Client& client) {
    State& s = *app.project_picker;
    if (s.busy || !s.view) return;
    std::optional<std::size_t> row;
    if (s.selection < s.items.size() && s.items[s.selection].selectable()) {
        row = s.selection;
    } else {
        for (std::size_t i = 0; i < s.items.size() && !row; ++i)
            if (s.items[i].selectable()) row = i;
    }
    if (!row) return;
    const Item item = s.items[*row];
    switch (item.kind) {
        case Item::Kind::Project:
            if (item.index < s.view->state.projects.size())
                request::start(app, client, request::Select{s.view->state.projects[item.index].project_id});
            return;
        case Item::Kind::LoadMore:
            request::start(app, client, request::LoadMore{});
            return;
        case Item::Kind::Create:
            s.create = Create{Field::make(item.text), Field::make(suggested_branch(*s.view)), false};
            return;
        case Item::Kind::Unlink:
            request::start(app, client, request::Unlink{});
            return;
        case Item::Kind::Header:
            return;
    }
}

void apply_event(app::App& app, server::process::Client& client, Reply reply) {
    State& s = *app.project_picker;
    if (reply.session_id != s.session_id || reply.picker_id != s.picker_id) return;
    if (!app.session.id || *app.session.id != reply.session_id) {
        picker_detail::reset(app);
        return;
    }
    const bool cancel = std::exchange(s.cancel_pending, false);
    s.busy = false;
    std::visit(
        [&](auto&& ev) {
            using E = std::decay_t<decltype(ev)>;
            if constexpr (std::is_same_v<E, event::Opened>) {
                auto& r = ev.response;
                if (s.for_teleport && !cancel && r.resolved_project_id) {
                    s.picker_id = r.picker_id;
                    teleport::continue_pending(app, client, *r.resolved_project_id);
                    return;
                }
                if (s.for_teleport && !cancel && r.view.saved_project_link_cleared)
                    result(app,
                           "The saved Qarv Code project link points to a different repository remote. Pick the "
                           "project to use for this repository.");
                s.picker_id = r.picker_id;
                s.view = std::move(r.view);
                s.shown = true;
                s.show_picker();
                if (cancel) request::start(app, client, request::Cancel{});
            } else if constexpr (std::is_same_v<E, event::LoadedMore>) {
                auto focus = ev.response.focus_option_id;
                if (!focus) focus = s.selected_option_id();
                s.view = std::move(ev.response.view);
                s.refresh(std::move(focus));
                if (cancel) request::start(app, client, request::Cancel{});
            } else if constexpr (std::is_same_v<E, event::Created>) {
                s.view = std::move(ev.response.view);
                if (cancel) {
                    s.show_picker();
                } else {
                    request::start(app, client, request::Select{ev.response.project.project_id});
                }
            } else if constexpr (std::is_same_v<E, event::Selected>) {
                if (s.for_teleport && cancel) {
                    request::start(app, client, request::Cancel{});
                } else if (s.for_teleport) {
                    teleport::continue_pending(app, client, ev.response.project.project_id);
                } else {
                    const std::string name = utils::text::markdown_literal(ev.response.project.name);
                    picker_detail::reset(app);
                    result(app, fmt::format("Linked this repository to Qarv Code project **{}**.", name));
                }
            } else if constexpr (std::is_same_v<E, event::Unlinked>) {
                picker_detail::reset(app);
                result(app, "Remote Qarv Code project link cleared.");
            } else if constexpr (std::is_same_v<E, event::Cancelled>) {
                picker_detail::reset(app);
            } else if constexpr (std::is_same_v<E, event::CancelFailed>) {
                picker_detail::reset(app);
                picker_detail::error_message(app, ev.text);
            } else if constexpr (std::is_same_v<E, event::Failed>) {
                picker_detail::error_message(app, ev.text);
                if (!cancel) return;
                if (s.create) {
                    s.show_picker();
                } else if (s.shown) {
                    request::start(app, client, request::Cancel{});
                }
            }
        },
        reply.event);
}

}  // namespace qarv::qarv_code_project
