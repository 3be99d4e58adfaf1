/*
 * Provides the do-nothing implementation behind `none()`, so a caller can use the interface before
 * a real one exists.
 */
#include "PreviewInvalidation.h"

namespace loomcast {

namespace {

class NoPreviewInvalidation final : public PreviewInvalidation
{
public:
    void invalidateFile(const QString &, const QString &) override {}
    void invalidateFolder(const QString &, const QString &) override {}
};

} // namespace

PreviewInvalidation &PreviewInvalidation::none()
{
    // Built on first use, then shared.
    static NoPreviewInvalidation instance;
    return instance;
}

} // namespace loomcast
