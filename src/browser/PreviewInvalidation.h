#pragma once

#include <QString>

namespace loomcast {

// What the file browser store tells the preview service before it deletes or renames remote
// items, so that no thumbnail of the old item is shown again. The preview service implements
// it; until one is installed, `none()` ignores every call.
class PreviewInvalidation
{
public:
    virtual ~PreviewInvalidation() = default;

    // Forget every cached preview of the file `path` on the adapter at `endpoint`.
    virtual void invalidateFile(const QString &endpoint, const QString &path) = 0;
    // Forget every cached preview of the files inside the folder `path` (at any depth).
    virtual void invalidateFolder(const QString &endpoint, const QString &path) = 0;

    // An instance that does nothing.
    static PreviewInvalidation &none();
};

} // namespace loomcast
