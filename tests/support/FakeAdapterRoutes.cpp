// The fake adapter's default answers for every endpoint of the adapter API.
#include "FakeAdapter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <algorithm>

namespace loomcast::test {

namespace {

// The value of this header is what tells clients apart: the session GET and POST and the file
// upload compare it with uploadSession.clientID.
const QByteArray clientHeader = "X-Loomcast-Client-ID";

FakeResponse ok(QJsonObject object = {})
{
    object.insert(QStringLiteral("success"), true);
    return FakeResponse::json(object);
}

FakeResponse refused(int status, const QString &message)
{
    return FakeResponse::json(QJsonObject{{"success", false}, {"error", message}}, status);
}

// Empty for text that does not parse and for JSON whose top level is not an object. Missing fields
// are left to the callers: value() gives Undefined for them, so a check such as isString() refuses
// both an absent field and one of the wrong type.
std::optional<QJsonObject> jsonBody(const FakeRequest &request)
{
    const QJsonDocument doc = QJsonDocument::fromJson(request.body);
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

// The quotes make Z a literal, so the conversion to UTC has to come first for the suffix to be
// true: 12:20:30 at UTC+2 gives 10:20:30Z.
QString isoTime(const QDateTime &t)
{
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"));
}

// One parsed multipart upload: the "path" field, then the "file" field, which must be last.
struct UploadForm
{
    QString folder;
    QString fileName;
    // Counted from the start of the whole body, so the upload route can cut the content out of
    // memory or point into a spool file with the same numbers.
    qint64 contentOffset = 0;
    qint64 contentSize = 0;
};

// Takes all that follows "boundary=", so the boundary must be the last parameter:
// multipart/form-data; boundary="abc" gives abc. An empty result stands for a wrong type or a
// missing boundary, and parseUpload refuses it.
QByteArray boundaryOf(const FakeRequest &request)
{
    const QByteArray type = request.header("Content-Type");
    const qsizetype at = type.indexOf("boundary=");
    if (!type.startsWith("multipart/form-data") || at < 0)
        return {};
    QByteArray b = type.mid(at + 9);
    if (b.startsWith('"') && b.endsWith('"') && b.size() >= 2)
        b = b.mid(1, b.size() - 2);
    return b;
}

// `read(offset, length)` gives bytes of the body, whose length is `size`.
std::optional<UploadForm> parseUpload(const QByteArray &boundary, qint64 size,
                                      const std::function<QByteArray(qint64, qint64)> &read)
{
    if (boundary.isEmpty())
        return std::nullopt;
    const QByteArray delimiter = "--" + boundary;
    // For the boundary abc the delimiter is --abc (5 bytes), and the closing marker is the same
    // with CRLF before it and -- and CRLF after it (11 bytes).
    const QByteArray closing = "\r\n" + delimiter + "--\r\n";
    // Checking the end first rejects a truncated body and fixes where the content stops, so its
    // length comes from arithmetic and not from a search.
    if (size < closing.size() || read(size - closing.size(), closing.size()) != closing)
        return std::nullopt;
    // Only the content may run past these 64 KiB; the fields before it and the file part's headers
    // must lie within them, or the form is refused.
    const QByteArray start = read(0, std::min<qint64>(size, 64 * 1024));
    UploadForm form;
    bool havePath = false;
    qsizetype pos = 0;
    while (true) {
        if (start.mid(pos, delimiter.size() + 2) != delimiter + "\r\n")
            return std::nullopt;
        pos += delimiter.size() + 2;
        const qsizetype headersEnd = start.indexOf("\r\n\r\n", pos);
        if (headersEnd < 0)
            return std::nullopt;
        const QByteArray headers = start.mid(pos, headersEnd - pos);
        pos = headersEnd + 4;
        // This would also match the tail of a filename parameter, so name must stand before
        // filename in the part's headers.
        const qsizetype nameAt = headers.indexOf("name=\"");
        if (nameAt < 0)
            return std::nullopt;
        const QByteArray name = headers.mid(nameAt + 6, headers.indexOf('"', nameAt + 6) - nameAt - 6);
        if (name == "file") {
            const qsizetype fileAt = headers.indexOf("filename=\"");
            // havePath is set by an empty path too, which stands for the root; only a form without
            // the field is refused.
            if (fileAt < 0 || !havePath)
                return std::nullopt;
            const qsizetype close = headers.indexOf('"', fileAt + 10);
            if (close < 0)
                return std::nullopt;
            form.fileName = QString::fromUtf8(headers.mid(fileAt + 10, close - fileAt - 10));
            form.contentOffset = pos;
            // With an 11-byte closing marker, a 200-byte body and content starting at 150 leave 39
            // bytes. A result of 0 is an empty file; it goes negative, and is refused, when the
            // headers' final CRLF is also the one that opens the closing marker.
            form.contentSize = size - closing.size() - pos;
            return form.contentSize >= 0 ? std::optional(form) : std::nullopt;
        }
        const qsizetype valueEnd = start.indexOf("\r\n" + delimiter, pos);
        if (valueEnd < 0)
            return std::nullopt;
        // Fields with other names are stepped over, and a second path field replaces the first.
        if (name == "path") {
            form.folder = QString::fromUtf8(start.mid(pos, valueEnd - pos));
            havePath = true;
        }
        // Skips the CRLF alone, leaving pos on the next delimiter, where the loop's first check
        // expects it.
        pos = valueEnd + 2;
    }
}

} // namespace

// Sets the starting data, then registers handlers that capture this and read the members when a
// request arrives, so a later change to device, storage or updateCheck shows in the next answer.
// Calling it again puts those objects back to the values below.
void FakeAdapter::installDefaultHandlers()
{
    device = QJsonObject{
        {"device_id", "fake-0001"},    {"usb_ready", true},
        {"hostname", "loomcast-fake"}, {"display_name", "Fake adapter"},
        {"has_custom_name", false},    {"firmware_version", "1.0.0"},
        {"platform", "linux/arm64"},   {"model", "Raspberry Pi Zero 2 W Rev 1.0"},
    };
    sdcard = QJsonObject{{"status", "ok"},
                         {"disk", QJsonObject{{"used_percent", 12.5}}},
                         {"baseline", QJsonObject{{"write_speed_mbs", 18.0}}}};
    storage = QJsonObject{
        {"drop", QJsonObject{{"used_bytes", 1048576}}},
        {"filesystem", QJsonObject{{"total_bytes", 8000000000LL},
                                   {"free_bytes", 6000000000LL},
                                   {"used_bytes", 2000000000LL},
                                   {"used_percent", 25.0}}},
    };
    // This object and updateCheck hold their own success field because their GET routes send them
    // as they are, not through ok().
    extensions = QJsonObject{{"success", true},
                             {"defaults", QJsonArray{"dst", "pes", "jef", "exp", "vp3", "hus", "sew"}},
                             {"additional", QJsonArray{}}};
    updateCheck = QJsonObject{{"success", true},
                              {"update_available", true},
                              {"current_version", "1.0.0"},
                              {"available_version", "1.1.0"},
                              {"released_at_utc", "2024-05-01T10:20:30Z"},
                              {"changed_files", QJsonArray{QJsonObject{{"name", "loomcastd"}, {"size", 123456}}}},
                              {"total_files", 1}};
    quotes.insert(QStringLiteral("en"), QStringLiteral("Don't Panic."));
    quotes.insert(QStringLiteral("de"), QStringLiteral("Keine Panik."));

    setHandler("GET", QStringLiteral("/api/device"),
               [this](const FakeRequest &) { return FakeResponse::json(device); });
    setHandler("GET", QStringLiteral("/api/sdcard"),
               [this](const FakeRequest &) { return FakeResponse::json(sdcard); });
    setHandler("GET", QStringLiteral("/api/storage"),
               [this](const FakeRequest &) { return FakeResponse::json(storage); });

    setHandler("POST", QStringLiteral("/api/devicename"), [this](const FakeRequest &r) {
        const auto body = jsonBody(r);
        if (!body || !body->value("display_name").isString())
            return refused(400, QStringLiteral("display_name required"));
        const QString name = body->value("display_name").toString();
        // An empty name is a reset: display_name goes back to the hostname, loomcast-fake by
        // default, and has_custom_name to false.
        const bool custom = !name.isEmpty();
        device.insert("display_name", custom ? name : device.value("hostname").toString());
        device.insert("has_custom_name", custom);
        return ok({{"display_name", device.value("display_name")}, {"is_custom", custom}});
    });

    setHandler("GET", QStringLiteral("/api/extensions"),
               [this](const FakeRequest &) { return FakeResponse::json(extensions); });
    setHandler("POST", QStringLiteral("/api/extensions"), [this](const FakeRequest &r) {
        const auto body = jsonBody(r);
        if (!body || !body->value("additional").isArray())
            return refused(400, QStringLiteral("additional required"));
        extensions.insert("additional", body->value("additional"));
        return ok({{"additional", body->value("additional")}});
    });

    setHandler("GET", QStringLiteral("/api/upload/session"), [this](const FakeRequest &r) {
        QJsonObject reply{{"active", uploadSession.active}};
        if (uploadSession.active) {
            reply.insert("session_id", uploadSession.sessionID);
            reply.insert("client_id", uploadSession.clientID);
            // With reportOwner off, the field is left out rather than sent as false.
            if (uploadSession.reportOwner)
                reply.insert("is_owner", QString::fromUtf8(r.header(clientHeader)) == uploadSession.clientID);
        }
        return FakeResponse::json(reply);
    });
    setHandler("POST", QStringLiteral("/api/upload/session"), [this](const FakeRequest &r) {
        const QString client = QString::fromUtf8(r.header(clientHeader));
        if (uploadSession.active && uploadSession.clientID != client)
            return refused(409, QStringLiteral("Another upload session is active"));
        // A repeated POST by the session's owner succeeds and keeps the same session ID.
        if (!uploadSession.active)
            uploadSession.sessionID = QUuid::createUuid().toString(QUuid::WithoutBraces);
        uploadSession.active = true;
        uploadSession.clientID = client;
        return ok({{"session_id", uploadSession.sessionID}});
    });
    setHandler("DELETE", QStringLiteral("/api/upload/session"), [this](const FakeRequest &) {
        uploadSession.active = false;
        uploadSession.sessionID.clear();
        uploadSession.clientID.clear();
        return ok();
    });

    setHandler("POST", QStringLiteral("/api/restart"), [this](const FakeRequest &) {
        ++restarts;
        return ok();
    });
    setHandler("POST", QStringLiteral("/api/eject"), [this](const FakeRequest &) {
        ++ejects;
        return ok();
    });

    setHandler("POST", QStringLiteral("/api/sync"), [this](const FakeRequest &r) {
        const auto body = jsonBody(r);
        if (!body || !body->value("dry_run").isBool())
            return refused(400, QStringLiteral("dry_run required"));
        // Reported through ok(), so the body has success true and only started tells that no new
        // job began.
        if (syncJob.pollsLeft > 0)
            return ok({{"started", false}, {"error", "Sync already running"}});
        syncJob.hasJob = true;
        syncJob.dryRun = body->value("dry_run").toBool();
        // pollsLeft is the running state itself: no clock is involved, and the status polls count
        // it down.
        syncJob.pollsLeft = syncJob.pollsToFinish;
        return ok({{"started", true}, {"job_id", QUuid::createUuid().toString(QUuid::WithoutBraces)}});
    });
    setHandler("GET", QStringLiteral("/api/sync/status"), [this](const FakeRequest &) {
        // running is taken before the countdown, so with pollsToFinish at 2, two polls say true
        // and the third says false and brings the counts.
        QJsonObject reply{{"success", true}, {"has_job", syncJob.hasJob}, {"running", syncJob.pollsLeft > 0}};
        if (syncJob.pollsLeft > 0) {
            --syncJob.pollsLeft;
        } else if (syncJob.hasJob) {
            reply.insert("copied", syncJob.copied);
            reply.insert("deleted", syncJob.deleted);
            reply.insert("skipped", syncJob.skipped);
        }
        return FakeResponse::json(reply);
    });

    setHandler("GET", QStringLiteral("/api/update/check"),
               [this](const FakeRequest &) { return FakeResponse::json(updateCheck); });
    setHandler("POST", QStringLiteral("/api/update/check"), [this](const FakeRequest &) {
        // An index inside updateStates means an update is under way; below 0 or past the last
        // state, another may start.
        if (updateStep >= 0 && updateStep < updateStates.size())
            return FakeResponse::json(QJsonObject{{"success", false}, {"error", "update_already_running"}});
        updateStep = 0;
        device.insert("firmware_update_state", QStringLiteral("checking"));
        return ok({{"msg", "Update started"}});
    });
    setHandler("GET", QStringLiteral("/api/update/status"), [this](const FakeRequest &) {
        QString state = device.value("firmware_update_state").toString();
        if (updateStep >= 0 && updateStep < updateStates.size()) {
            // Each poll moves one state on. With two states ending in done, the second poll raises
            // firmware_version to available_version, and the third finds no state left and repeats
            // done from device.
            state = updateStates.at(updateStep++);
            if (state == QLatin1String("done"))
                device.insert("firmware_version", updateCheck.value("available_version"));
        }
        device.insert("firmware_update_state", state);
        device.insert("firmware_update_version", updateCheck.value("available_version").toString());
        return ok({{"firmware_version", device.value("firmware_version")},
                   {"firmware_update_state", state},
                   {"firmware_update_version", device.value("firmware_update_version")}});
    });

    setHandler("GET", QStringLiteral("/api/hhgttg"), [this](const FakeRequest &r) {
        const QString lang = r.queryValue(QStringLiteral("lang"));
        return FakeResponse::json({{"quote", quotes.value(lang, quotes.value(QStringLiteral("en")))}});
    });

    setHandler("POST", QStringLiteral("/api/wifi"), [this](const FakeRequest &r) {
        const auto body = jsonBody(r);
        if (!body || !body->value("ssid").isString() || !body->value("password").isString())
            return refused(400, QStringLiteral("ssid and password required"));
        // Answered without passing a status, unlike the 400 for a missing field, and wifiSSID
        // keeps its old value.
        if (body->value("ssid").toString().isEmpty())
            return FakeResponse::json(QJsonObject{{"success", false}, {"error", "SSID must not be empty"}});
        wifiSSID = body->value("ssid").toString();
        return ok();
    });

    installFileHandlers();
}

// These routes share one tree, so an uploaded file appears in the next listing and can then be
// moved, downloaded or deleted.
void FakeAdapter::installFileHandlers()
{
    setHandler("GET", QStringLiteral("/api/files"), [this](const FakeRequest &r) {
        const QString folder = r.queryValue(QStringLiteral("path"));
        // An empty path asks for the root, so hasQueryItem is needed to tell it from a request
        // without the parameter.
        if (!r.query.hasQueryItem(QStringLiteral("path")) || !FakeStorage::isValidPath(folder))
            return refused(400, QStringLiteral("Invalid path"));
        if (!tree.isFolder(folder))
            return refused(404, QStringLiteral("Folder not found"));
        QJsonArray items;
        for (const QString &path : tree.children(folder)) {
            // Not null, since children() returns keys taken from the same tree.
            const FakeEntry *e = tree.entry(path);
            QJsonObject item{{"name", FakeStorage::nameOf(path)},
                             {"path", path},
                             {"is_dir", e->isDir},
                             {"modified_at", isoTime(e->modified)}};
            if (!e->isDir)
                item.insert("size", e->size);
            items.append(item);
        }
        return ok({{"path", folder}, {"items", items}});
    });

    setHandler("POST", QStringLiteral("/api/folder"), [this](const FakeRequest &r) {
        const auto body = jsonBody(r);
        if (!body || !body->value("path").isString())
            return refused(400, QStringLiteral("path required"));
        const QString path = body->value("path").toString();
        // isValidPath accepts the empty root path, hence the separate check.
        if (path.isEmpty() || !FakeStorage::isValidPath(path))
            return refused(400, QStringLiteral("Invalid path"));
        // An existing folder counts as success, so with a valid path false can only mean a file at
        // the path or above it.
        if (!tree.addFolder(path))
            return refused(409, QStringLiteral("A file is in the way"));
        return ok();
    });

    setHandler("POST", QStringLiteral("/api/move"), [this](const FakeRequest &r) {
        const auto body = jsonBody(r);
        if (!body || !body->value("source").isString() || !body->value("destination").isString() ||
            !body->value("overwrite").isBool())
            return refused(400, QStringLiteral("source, destination and overwrite required"));
        // Path checks are left to move(); its Invalid result leaves the switch and ends in the 400
        // below.
        switch (tree.move(body->value("source").toString(), body->value("destination").toString(),
                          body->value("overwrite").toBool())) {
        case FakeStorage::MoveResult::Moved:
            return ok();
        case FakeStorage::MoveResult::NoSource:
            return refused(404, QStringLiteral("Source not found"));
        case FakeStorage::MoveResult::DestinationExists:
            return refused(409, QStringLiteral("Destination exists"));
        case FakeStorage::MoveResult::NoParent:
            return refused(404, QStringLiteral("Destination folder not found"));
        case FakeStorage::MoveResult::Invalid:
            break;
        }
        return refused(400, QStringLiteral("Invalid path"));
    });

    setHandler("DELETE", QStringLiteral("/api/files"), [this](const FakeRequest &r) {
        const auto body = jsonBody(r);
        if (!body || !body->value("paths").isArray())
            return refused(400, QStringLiteral("paths required"));
        QJsonArray deleted;
        QJsonArray failed;
        // A failure does not stop the rest, and what was deleted stays deleted. Given a and then
        // a/b, the first removes both entries, so a/b is listed as Not found.
        for (const QJsonValue &v : body->value("paths").toArray()) {
            const QString path = v.toString();
            if (!v.isString() || !FakeStorage::isValidPath(path) || path.isEmpty())
                failed.append(QJsonObject{{"path", path}, {"error", "Invalid path"}});
            else if (!tree.remove(path))
                failed.append(QJsonObject{{"path", path}, {"error", "Not found"}});
            else
                deleted.append(path);
        }
        return FakeResponse::json(QJsonObject{{"success", failed.isEmpty()},
                                              {"deleted_count", deleted.size()},
                                              {"failed_count", failed.size()},
                                              {"deleted", deleted},
                                              {"failed", failed}});
    });

    setHandler("GET", QStringLiteral("/api/download"), [this](const FakeRequest &r) {
        const QString path = r.queryValue(QStringLiteral("path"));
        // The root counts as a folder, so an empty path ends here too.
        if (tree.isFolder(path))
            return refused(400, QStringLiteral("Not a file"));
        // A large stored file goes out from the disk, as it arrives.
        if (const FakeEntry *stored = tree.entry(path); stored && stored->spool)
            return FakeResponse::spooled(stored->spool, stored->spoolOffset, stored->size);
        const std::optional<QByteArray> data = tree.fileData(path);
        if (!data)
            return refused(404, QStringLiteral("Not found"));
        return FakeResponse::text(200, *data, "application/octet-stream");
    });

    setHandler("POST", QStringLiteral("/api/upload/file"), [this](const FakeRequest &r) {
        const std::shared_ptr<FakeSpool> spool = currentSpool();
        // Hides whether the bytes are in r.body or in a spool, so both kinds of request are parsed
        // alike.
        auto read = [&r, &spool](qint64 offset, qint64 length) {
            return spool ? spool->read(offset, length) : r.body.mid(offset, length);
        };
        const std::optional<UploadForm> form = parseUpload(boundaryOf(r), r.bodySize, read);
        if (!form)
            return refused(400, QStringLiteral("Malformed upload"));
        // isValidPath allows slashes and the empty string, so a file name needs both extra checks;
        // the folder may be empty, which is the root.
        if (form->fileName.isEmpty() || form->fileName.contains(QLatin1Char('/')) ||
            !FakeStorage::isValidPath(form->fileName) || !FakeStorage::isValidPath(form->folder))
            return refused(400, QStringLiteral("Invalid file name"));
        // With no active session, this check lets an upload through whoever sends it.
        if (uploadsNeedSessionOwner && uploadSession.active &&
            QString::fromUtf8(r.header(clientHeader)) != uploadSession.clientID)
            return refused(409, QStringLiteral("Another client's upload session is active"));
        if (!tree.isFolder(form->folder))
            return refused(404, QStringLiteral("Folder not found"));
        const QString path = FakeStorage::join(form->folder, form->fileName);
        // A spooled file keeps a shared reference to the whole body and a range in it; a body in
        // memory is cut and copied. An existing file at the path is replaced.
        const bool stored = spool ? tree.addSpooledFile(path, spool, form->contentOffset, form->contentSize)
                                  : tree.addFile(path, r.body.mid(form->contentOffset, form->contentSize));
        if (!stored)
            return refused(409, QStringLiteral("A folder is in the way"));
        // The file is stored; the answer takes its time (or never comes).
        FakeResponse answer = ok();
        answer.delayMs = std::max(0, uploadDelayMs);
        // An uploadDelayMs of 200 gives delayMs 200 and silent false; -1 gives 0 and true.
        answer.silent = uploadDelayMs < 0;
        return answer;
    });
}

} // namespace loomcast::test
