/*
 * Decides whether a name may be picked for upload; the extension is lowercased before the lookup,
 * so the set must hold lowercase entries.
 */
#include "FileChooser.h"

#include "RemoteNames.h"

namespace loomcast {

bool FileChooser::isSelectable(const QString &name, bool isFolder, const QSet<QString> &allowedExtensions)
{
    if (isFolder || allowedExtensions.isEmpty() || allowedExtensions.contains(QStringLiteral("*")))
        return true;
    const QString extension = RemoteNames::split(name).extension.toLower();
    // ZIP always passes, as UploadJob offers archives separately.
    return extension == QLatin1String("zip") || allowedExtensions.contains(extension);
}

} // namespace loomcast
