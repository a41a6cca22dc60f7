#pragma once

#include <QByteArray>
#include <QString>

// Requests to the repository server. Each one waits for its transfer while the
// event loop keeps running (windows repaint, timers fire), sends the user agent
// "Fotoloom", and ends with the reply file: data/httptest.dat is removed before
// the request and written again only when a whole answer came, so that a
// transfer that did not complete can never be read as an earlier one's reply.
struct TRepositoryReply {
    bool completed = false;  // a 200 answer came whole and within its bound
    int status = 0;          // the HTTP status; 0 when no answer came
    QByteArray body;
    QString error;           // why the transfer did not complete
};

enum class TRepositoryMethod { Get, Post };

// Sends one request and waits for it. Only http and https addresses are sent; an
// answer longer than maxReplyBytes is cut off and does not complete.
TRepositoryReply SendRepositoryRequest(TRepositoryMethod method, const QString& address, const QByteArray& body,
                                       qint64 maxReplyBytes);

// data/httptest.dat
QString ReplyFilePath();
// Writes a whole reply body into the reply file, replacing it.
void SaveReply(const QByteArray& body);
// Removes the reply file, then sends the request and saves the reply of a
// completed transfer.
TRepositoryReply RepositoryExchange(TRepositoryMethod method, const QString& address, const QByteArray& body = {});

// Milliseconds a request may take as a whole before it is given up (test seam;
// 0 restores the default of 60 s).
void SetRepositoryTimeout(int ms);
