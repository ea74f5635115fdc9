#pragma once

#include <QString>

namespace platform {

class Files {
public:
    virtual ~Files() = default;
    // False when the file did not exist or could not be deleted.
    virtual bool Delete(const QString& path) = 0;
};

class LocalFiles final : public Files {
public:
    bool Delete(const QString& path) override;
};

}  // namespace platform
