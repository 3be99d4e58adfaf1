#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

class QTcpServer;
class QTcpSocket;

namespace loomcast::test {

// A stand-in for the image service and its file host on 127.0.0.1: answers POST
// "/v1/image.php" with a scripted reply and serves one image container under "/files/".
class ImageServiceEmulator : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QByteArray method;
        QString path;
        QMap<QByteArray, QByteArray> headers; // lower-case names
        QByteArray body;
    };

    struct LinkReply
    {
        int status = 200;
        QByteArray body;
        int delayMs = 0;
        // Above 0: the head announces a body of 512 KiB, which then comes one byte every
        // `trickleMs` (`body`, then blanks) and never ends.
        int trickleMs = 0;
    };

    struct FileServing
    {
        int status = 200;
        bool contentLength = true;
        qint64 chunkBytes = 0; // 0: all at once; else chunks `intervalMs` apart
        int intervalMs = 0;
        qint64 dropAfter = -1;  // close the connection after this many body bytes
        qint64 stallAfter = -1; // send nothing more after this many body bytes; the connection stays
    };

    explicit ImageServiceEmulator(QObject *parent = nullptr);
    ~ImageServiceEmulator() override;

    bool listen();
    QUrl baseURL() const; // "http://127.0.0.1:PORT/v1"
    QUrl fileURL() const; // where the container is served

    // The reply to the next image-link requests.
    void setLinkReply(LinkReply reply) { m_link = std::move(reply); }
    // A complete successful reply for the served container; `hash` replaces its SHA-256 text,
    // `size` the announced size.
    QByteArray okBody(const QString &hash = {}, qint64 size = -1) const;
    void setContainer(QByteArray bytes) { m_container = std::move(bytes); }
    const QByteArray &container() const { return m_container; }
    QString containerHash() const;
    void setFileServing(FileServing serving) { m_serving = serving; }

    const QList<Request> &requests() const { return m_requests; }
    int countRequests(const QString &pathPrefix) const;
    // Connections accepted so far, and those still open (a client that closed its end is
    // noticed at once).
    int acceptedConnections() const { return m_accepted; }
    int openConnections() const { return m_open; }

private:
    void onConnection();
    void handle(QTcpSocket *socket, const Request &request);
    void serveFile(QTcpSocket *socket);

    QTcpServer *m_server = nullptr;
    LinkReply m_link;
    QByteArray m_container;
    FileServing m_serving;
    QList<Request> m_requests;
    int m_accepted = 0;
    int m_open = 0;
};

} // namespace loomcast::test
