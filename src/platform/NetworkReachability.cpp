/*
 * Translates Qt's reachability values into the three states of NetworkReachability. Now and
 * OnChange both go through Load, so whichever is called first loads the backend and connects the
 * change signal.
 */
#include "NetworkReachability.h"

#include <QNetworkInformation>

namespace platform {

bool NetworkManagerReachability::Load() {
    // Marks the attempt before making it, so a failed load is not tried again.
    if (std::exchange(tried_, true)) return loaded_;
    // NetworkManager's backend alone, by name: where NetworkManager does not
    // run, nothing is known and nothing waits.
    loaded_ = QNetworkInformation::loadBackendByName(u"networkmanager");
    if (loaded_) {
        QObject::connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged,
                         &context_, [this] {
                             if (changed_) changed_();
                         });
    }
    return loaded_;
}

NetworkReachability::State NetworkManagerReachability::Now() {
    if (!Load()) return State::Unknown;
    switch (QNetworkInformation::instance()->reachability()) {
        case QNetworkInformation::Reachability::Disconnected:
            return State::Offline;
        // A network that reaches no further than the local one still counts as connected.
        case QNetworkInformation::Reachability::Local:
        case QNetworkInformation::Reachability::Site:
        case QNetworkInformation::Reachability::Online:
            return State::Connected;
        case QNetworkInformation::Reachability::Unknown:
            break;
    }
    return State::Unknown;
}

void NetworkManagerReachability::OnChange(std::function<void()> changed) {
    // The connected lambda reads changed_ at each signal, so replacing the listener needs no new
    // connection.
    changed_ = std::move(changed);
    Load();
}

}  // namespace platform
