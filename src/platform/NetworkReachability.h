#pragma once

#include <QObject>

#include <functional>

namespace platform {

// What the system says of the network: whether it is connected at all.
class NetworkReachability {
public:
    enum class State {
        Unknown,    // no way to tell, or the system is still deciding (connecting)
        Offline,    // the system says it has no network
        Connected,  // a network is up: the local one at least
    };

    virtual ~NetworkReachability() = default;
    // What the system says now; Unknown where nothing tells it.
    virtual State Now() = 0;
    bool Offline() { return Now() == State::Offline; }
    // changed is called on the program's thread whenever Now() may have
    // changed; one listener at a time, an empty function removes it.
    virtual void OnChange(std::function<void()> changed) = 0;
};

// NetworkManager's word, through Qt's network information. Its backend is
// loaded at the first question, not at start; where it cannot be loaded (no
// NetworkManager, no system bus) the state stays Unknown.
class NetworkManagerReachability final : public NetworkReachability {
public:
    State Now() override;
    void OnChange(std::function<void()> changed) override;

private:
    bool Load();

    bool tried_ = false;
    bool loaded_ = false;
    std::function<void()> changed_;
    QObject context_;  // ends the connection to Qt's instance with this object
};

}  // namespace platform
