#pragma once

// The simulator's end of the serial line: a pseudo terminal whose slave side is reached
// through a symbolic link.

#include <QString>

class PtyLine {
public:
    PtyLine() = default;
    ~PtyLine() { close(); }
    PtyLine(const PtyLine &) = delete;
    PtyLine &operator=(const PtyLine &) = delete;

    // Creates the pseudo terminal and points `link` at it. A link left by an earlier run is
    // replaced; any other file at `link` is left alone and the call fails.
    bool open(const QString &link, unsigned rate, QString *error);
    // Closes the pseudo terminal and removes the link if it still points at it.
    void close();

    bool isOpen() const { return m_master >= 0; }
    int masterFd() const { return m_master; }
    QString slaveName() const { return m_slaveName; }
    // The rate the host side has set on the line (0 if unknown).
    unsigned hostRate() const;

private:
    int m_master = -1;
    int m_slave = -1; // held open so that the line stays up between host sessions
    QString m_link;
    QString m_slaveName;
};
