#include "ChromiumSession.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>

namespace browsers {
namespace {

// "SNSS", then the version: 1 and 3 (with a marker after the initial state)
// are plain; 2 and 4 are encrypted, which only the browser can read.
constexpr std::string_view kSignature = "SNSS";
constexpr std::int32_t kPlainVersion = 1;
constexpr std::int32_t kPlainVersionWithMarker = 3;

// The commands that decide which windows are open and what they show.
enum Command : std::uint8_t {
    kSetTabWindow = 0,                // window id, tab id
    kSetTabIndexInWindow = 2,         // tab id, place in the tab strip
    kNavigationPrunedFromBack = 5,    // tab id, first index removed
    kUpdateTabNavigation = 6,         // a pickle: tab id, index, address, ...
    kSetSelectedNavigationIndex = 7,  // tab id, index
    kSetSelectedTabInIndex = 8,       // window id, place in the tab strip
    kNavigationPrunedFromFront = 11,  // tab id, how many removed
    kTabClosed = 16,                  // tab id, time
    kWindowClosed = 17,               // window id, time
    kLastActiveTime = 21,             // tab id, padding, time
    kNavigationPruned = 24,           // tab id, first index removed, how many
};

// Microseconds from 1601 (the browser's clock) to 1970.
constexpr std::int64_t kUnixEpochMicroseconds = 11'644'473'600'000'000;

// Little-endian fields of one command's payload.
class Payload {
public:
    explicit Payload(std::string_view bytes) : bytes_(bytes) {}

    std::optional<std::int32_t> Int32(std::size_t at) const {
        if (bytes_.size() < 4 || at > bytes_.size() - 4) return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[at + i]))
                     << 8 * i;
        return static_cast<std::int32_t>(value);
    }
    std::optional<std::int64_t> Int64(std::size_t at) const {
        const std::optional<std::int32_t> low = Int32(at);
        const std::optional<std::int32_t> high = Int32(at + 4);
        if (!low || !high) return std::nullopt;
        return static_cast<std::int64_t>(
            static_cast<std::uint64_t>(static_cast<std::uint32_t>(*high)) << 32 |
            static_cast<std::uint32_t>(*low));
    }
    std::string_view Bytes(std::size_t at, std::size_t length) const {
        return bytes_.substr(at, length);
    }
    std::size_t Size() const { return bytes_.size(); }

private:
    std::string_view bytes_;
};

struct Navigation {
    std::int32_t index = 0;
    std::string_view url;  // within the file
};

struct Tab {
    std::int32_t window = 0;
    std::int32_t place = -1;              // in the tab strip
    std::int32_t current = -1;            // the index of the current navigation
    std::int64_t lastActiveMs = 0;        // 0: none
    std::vector<Navigation> navigations;  // by index
};

struct Window {
    std::int32_t selectedPlace = -1;
};

// The log replayed within a bound, a few times the file's size, on the bytes
// it holds plus the entries it moves: a hostile log of tiny commands, or of
// prunes over a long history, costs no more than a real one.
class SessionLog {
public:
    explicit SessionLog(std::size_t fileSize) : budget_(4 * fileSize + (64 << 10)) {}

    // False when the command is broken or the log outgrew its bound.
    bool Apply(std::uint8_t id, const Payload& payload) {
        switch (id) {
            case kSetTabWindow: {
                const auto window = payload.Int32(0);
                const auto tab = payload.Int32(4);
                if (!window || !tab) return false;
                if (Tab* t = TabOf(*tab)) t->window = *window;
                if (*window > 0) WindowOf(*window);
                break;
            }
            case kSetTabIndexInWindow:
            case kSetSelectedNavigationIndex: {
                const auto tab = payload.Int32(0);
                const auto index = payload.Int32(4);
                if (!tab || !index) return false;
                if (Tab* t = TabOf(*tab))
                    (id == kSetTabIndexInWindow ? t->place : t->current) = *index;
                break;
            }
            case kSetSelectedTabInIndex: {
                const auto window = payload.Int32(0);
                const auto place = payload.Int32(4);
                if (!window || !place) return false;
                if (Window* w = WindowOf(*window)) w->selectedPlace = *place;
                break;
            }
            case kUpdateTabNavigation:
                if (!UpdateNavigation(payload)) return false;
                break;
            case kNavigationPrunedFromBack: {
                const auto tab = payload.Int32(0);
                const auto index = payload.Int32(4);
                if (!tab || !index) return false;
                if (const auto t = tabs_.find(*tab); t != tabs_.end())
                    t->second.navigations.erase(Closest(t->second.navigations, *index),
                                                t->second.navigations.end());
                break;
            }
            case kNavigationPrunedFromFront: {
                const auto tab = payload.Int32(0);
                const auto count = payload.Int32(4);
                if (!tab || !count) return false;
                if (*count > 0) Prune(*tab, std::numeric_limits<std::int32_t>::min(), *count);
                break;
            }
            case kNavigationPruned: {
                const auto tab = payload.Int32(0);
                const auto index = payload.Int32(4);
                const auto count = payload.Int32(8);
                if (!tab || !index || !count) return false;
                if (*index >= 0 && *count > 0) Prune(*tab, *index, *count);
                break;
            }
            case kTabClosed: {
                const auto tab = payload.Int32(0);
                if (!tab) return false;
                tabs_.erase(*tab);
                break;
            }
            case kWindowClosed: {
                const auto window = payload.Int32(0);
                if (!window) return false;
                windows_.erase(*window);
                if (closed_.insert(*window).second) Hold(kNodeBytes);
                break;
            }
            case kLastActiveTime: {
                const auto tab = payload.Int32(0);
                const auto time = payload.Int64(8);
                if (!tab || !time) return false;
                if (Tab* t = TabOf(*tab)) {
                    t->lastActiveMs = *time > 0 ? *time / 1000 - kUnixEpochMicroseconds / 1000 : 0;
                }
                break;
            }
            default:
                break;  // the rest (bounds, groups, titles, ...) and commands of later versions
        }
        return !Outgrown();
    }

    bool Outgrown() const { return cost_ > budget_; }

    // Each window left open: its selected tab's current address.
    std::vector<BrowserWindow> Windows(std::int64_t fileTimeMs) const {
        std::map<std::int32_t, std::vector<const Tab*>> strips;
        for (const auto& [id, tab] : tabs_) {
            if (tab.window > 0 && !tab.navigations.empty() && !closed_.contains(tab.window))
                strips[tab.window].push_back(&tab);
        }
        std::vector<BrowserWindow> found;
        for (auto& [windowId, strip] : strips) {
            std::stable_sort(strip.begin(), strip.end(),
                             [](const Tab* a, const Tab* b) { return a->place < b->place; });
            const auto window = windows_.find(windowId);
            const std::int32_t selected =
                window != windows_.end() ? window->second.selectedPlace : -1;
            // The tab at the selected place; the first when none is there.
            const auto at = std::find_if(strip.begin(), strip.end(), [selected](const Tab* tab) {
                return tab->place == selected;
            });
            const Tab& tab = **(at != strip.end() ? at : strip.begin());
            // The first entry from the current index on; the last when none is.
            auto entry = Closest(tab.navigations, tab.current);
            if (entry == tab.navigations.end()) --entry;
            if (entry->url.empty()) continue;
            found.push_back(
                {QString::fromUtf8(entry->url.data(), static_cast<qsizetype>(entry->url.size())),
                 tab.lastActiveMs > 0 ? tab.lastActiveMs : fileTimeMs});
        }
        return found;
    }

private:
    // What a map node costs at least, beyond its value.
    static constexpr std::size_t kNodeBytes = 48;

    void Hold(std::size_t cost) { cost_ += cost; }

    // The tab or window of a valid id, made when it is new.
    Tab* TabOf(std::int32_t id) {
        if (id <= 0) return nullptr;
        const auto [at, made] = tabs_.try_emplace(id);
        if (made) Hold(kNodeBytes + sizeof(Tab));
        return &at->second;
    }
    Window* WindowOf(std::int32_t id) {
        if (id <= 0 || closed_.contains(id)) return nullptr;
        const auto [at, made] = windows_.try_emplace(id);
        if (made) Hold(kNodeBytes + sizeof(Window));
        return &at->second;
    }

    // The first navigation of a tab's list (sorted by index) at index or after it.
    template <typename List>
    static auto Closest(List& navigations, std::int32_t index) -> decltype(navigations.begin()) {
        return std::lower_bound(navigations.begin(), navigations.end(), index,
                                [](const Navigation& n, std::int32_t i) { return n.index < i; });
    }

    // The pickle: its payload's size, then tab id, index and address (a
    // length and its bytes); what follows (title, page state, ...) is not needed.
    bool UpdateNavigation(const Payload& command) {
        const auto size = command.Int32(0);
        if (!size || *size < 0 || static_cast<std::size_t>(*size) > command.Size() - 4)
            return false;
        const Payload pickle(command.Bytes(4, static_cast<std::size_t>(*size)));
        const auto tab = pickle.Int32(0);
        const auto index = pickle.Int32(4);
        const auto length = pickle.Int32(8);
        if (!tab || !index || !length || *length < 0 ||
            static_cast<std::size_t>(*length) > pickle.Size() - 12) {
            return false;
        }
        Tab* t = TabOf(*tab);
        if (t == nullptr) return true;
        const Navigation navigation{*index, pickle.Bytes(12, static_cast<std::size_t>(*length))};
        std::vector<Navigation>& list = t->navigations;
        const auto at = Closest(list, navigation.index);
        if (at != list.end() && at->index == navigation.index) {
            *at = navigation;
        } else {
            // Room for it (the list may double), and the entries moved up.
            Hold(2 * sizeof(Navigation) + static_cast<std::size_t>(list.end() - at));
            list.insert(at, navigation);
        }
        return true;
    }

    // Removes `count` navigations from `from` on and moves the later ones
    // down by as many; from the front when `from` is the least index.
    void Prune(std::int32_t id, std::int32_t from, std::int32_t count) {
        const auto found = tabs_.find(id);
        if (found == tabs_.end()) return;
        Tab& tab = found->second;
        const bool front = from == std::numeric_limits<std::int32_t>::min();
        const std::int64_t end = front ? count : static_cast<std::int64_t>(from) + count;
        // The current index moves with its entry.
        if (front) {
            tab.current = static_cast<std::int32_t>(
                std::max<std::int64_t>(-1, std::int64_t{tab.current} - count));
        } else if (tab.current >= end) {
            tab.current -= count;
        } else if (tab.current >= from) {
            tab.current = from - 1;
        }
        std::vector<Navigation> kept;
        for (const Navigation& n : tab.navigations) {
            if (!front && n.index < from) {
                kept.push_back(n);
            } else if (n.index >= end) {
                kept.push_back({static_cast<std::int32_t>(n.index - count), n.url});
            }
        }
        Hold(tab.navigations.size());  // each entry looked at
        tab.navigations = std::move(kept);
    }

    std::map<std::int32_t, Tab> tabs_;
    std::map<std::int32_t, Window> windows_;
    std::set<std::int32_t> closed_;
    std::size_t cost_ = 0;
    std::size_t budget_;
};

}  // namespace

std::vector<BrowserWindow> ChromiumSessionWindows(std::string_view file, std::int64_t fileTimeMs) {
    const Payload header(file);
    if (file.substr(0, kSignature.size()) != kSignature) return {};
    const std::optional<std::int32_t> version = header.Int32(4);
    if (version != kPlainVersion && version != kPlainVersionWithMarker) return {};
    SessionLog log(file.size());
    // Records: a 16-bit size (of the id and the payload), the id, the payload.
    std::size_t at = 8;
    while (file.size() - at >= 3) {
        const std::size_t size = static_cast<unsigned char>(file[at]) |
                                 static_cast<std::size_t>(static_cast<unsigned char>(file[at + 1]))
                                     << 8;
        if (size == 0 || size > file.size() - at - 2) break;  // cut short: what came before counts
        const auto id = static_cast<std::uint8_t>(file[at + 2]);
        if (!log.Apply(id, Payload(file.substr(at + 3, size - 1)))) {
            // A broken command ends the log; a log beyond its bound gives nothing.
            if (log.Outgrown()) return {};
            break;
        }
        at += 2 + size;
    }
    return log.Windows(fileTimeMs);
}

}  // namespace browsers
