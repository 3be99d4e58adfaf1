#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <deque>
#include <functional>

class QTcpServer;
class QTcpSocket;

namespace loomcast::test {

// One request as the fake adapter received it.
struct FakeRequest
{
    QByteArray method;
    QString path;        // decoded path, without the query
    QByteArray target;   // the request target exactly as sent
    QUrlQuery query;     // decoded query items
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    QByteArray raw;      // head and body exactly as received

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    bool hasHeader(const QByteArray &name) const { return headers.contains(name.toLower()); }
    QString queryValue(const QString &key) const { return query.queryItemValue(key, QUrl::FullyDecoded); }
};

// What the fake adapter answers.
struct FakeResponse
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMs = 0;   // wait before answering
    bool drop = false; // close the connection without an answer
    bool silent = false; // never answer (the connection stays open)

    static FakeResponse json(const QJsonObject &object, int status = 200);
    static FakeResponse text(int status, QByteArray body, QByteArray contentType = "text/plain");
    static FakeResponse error(int status, const QString &message);
    static FakeResponse dropped();
    static FakeResponse never();
};

// An adapter API on a loopback address and port 5303: HTTP/1.1, one request per connection.
// Answers come, in order of precedence, from one-shot scripts, persistent scripts, handlers, and
// otherwise a 404 error envelope. Every request is recorded.
class FakeAdapter : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<FakeResponse(const FakeRequest &)>;

    explicit FakeAdapter(QObject *parent = nullptr);
    ~FakeAdapter() override;

    // Listens on `address`:`port`.
    bool listen(const QHostAddress &address, quint16 port = 5303);
    // Listens on port 5303 of a random free address in 127.0.0.0/8 (never 127.0.0.1).
    bool listenOnFreeAddress();
    QString host() const;
    QHostAddress address() const;
    void close();

    // The adapter's state, served by the default handlers.
    QJsonObject device;
    QJsonObject sdcard;
    QJsonObject storage;

    void setHandler(const QByteArray &method, const QString &path, Handler handler);
    void script(const QByteArray &method, const QString &path, FakeResponse response);
    void scriptOnce(const QByteArray &method, const QString &path, FakeResponse response);
    void clearScripts();

    const QList<FakeRequest> &requests() const { return m_requests; }
    QList<FakeRequest> requestsTo(const QString &path) const;
    void clearRequests() { m_requests.clear(); }

signals:
    void requestReceived(const loomcast::test::FakeRequest &request);

private:
    struct Connection
    {
        QByteArray buffer;
        bool handled = false;
    };
    static QString key(const QByteArray &method, const QString &path);
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const FakeRequest &request);
    FakeResponse answerFor(const FakeRequest &request);
    static void writeResponse(QTcpSocket *socket, const FakeResponse &response);

    QTcpServer *m_server;
    QHash<QTcpSocket *, Connection> m_connections;
    QHash<QString, Handler> m_handlers;
    QHash<QString, FakeResponse> m_scripts;
    QHash<QString, std::deque<FakeResponse>> m_once;
    QList<FakeRequest> m_requests;
};

} // namespace loomcast::test

Q_DECLARE_METATYPE(loomcast::test::FakeRequest)
