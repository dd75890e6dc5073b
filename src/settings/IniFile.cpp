#include "IniFile.h"

#include "Cp936.h"
#include "WorkFile.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// A descriptor closed at the end of its scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { close(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    // False when the close reported an error (a write the disk refused late).
    bool close()
    {
        const bool ok = m_fd < 0 || ::close(m_fd) == 0;
        m_fd = -1;
        return ok;
    }

private:
    int m_fd;
};

// Opens `path` without following a link at its name, and without waiting on a pipe;
// anything but a regular file is refused. `st` gets the file's status.
int openRegular(const QByteArray &path, int flags, struct stat *st)
{
    Descriptor fd(::open(path.constData(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid())
        return -1;
    if (::fstat(fd.get(), st) != 0 || !S_ISREG(st->st_mode)) {
        errno = EINVAL;
        return -1;
    }
    return fd.release();
}

enum class Existing { Read, Missing, Link, Failed };

// The file's bytes as they are, never those of a file a link at its name points to.
Existing readExisting(const QString &path, QByteArray *content, mode_t *mode)
{
    struct stat st {};
    Descriptor fd(openRegular(QFile::encodeName(path), O_RDONLY, &st));
    if (!fd.valid())
        return errno == ENOENT ? Existing::Missing : errno == ELOOP ? Existing::Link : Existing::Failed;
    *mode = st.st_mode;
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Existing::Failed;
        if (n == 0)
            break;
        bytes.append(buffer, n);
    }
    *content = bytes;
    return Existing::Read;
}

// A new file beside `path` renamed into place, which replaces whatever has the name.
// `folderRefused` when the folder takes no new file.
bool replaceFile(const QString &path, const QByteArray &out, mode_t mode, bool *folderRefused)
{
    QByteArray temporary;
    Descriptor fd(createWorkFile(path, &temporary));
    if (!fd.valid()) {
        *folderRefused = errno == EACCES || errno == EPERM || errno == EROFS;
        return false;
    }
    ::fchmod(fd.get(), mode);
    bool ok = writeAll(fd.get(), out);
    ok = fd.close() && ok;
    ok = ok && std::rename(temporary.constData(), QFile::encodeName(path).constData()) == 0;
    if (!ok)
        ::unlink(temporary.constData());
    return ok;
}

// The existing file rewritten in place; a link at its name is refused.
bool rewriteFile(const QString &path, const QByteArray &out)
{
    struct stat st {};
    Descriptor fd(openRegular(QFile::encodeName(path), O_WRONLY, &st));
    if (!fd.valid() || ::ftruncate(fd.get(), 0) != 0)
        return false;
    const bool ok = writeAll(fd.get(), out);
    return fd.close() && ok;
}

QString writeErrorText(const QString &path, const QString &reason)
{
    const QString text = QStringLiteral("Unable to write to %1").arg(path);
    return reason.isEmpty() ? text : text + QStringLiteral(": ") + reason;
}

// One line of the file as written on disk (without its line break) and what it holds.
struct Line {
    enum Kind { Other, Section, Key };
    Kind kind = Other;
    QString name;  // section or key name, trimmed
    QString value; // key value, trimmed
};

Line parseLine(const QByteArray &raw)
{
    Line line;
    const QString text = Cp936::decode(raw).trimmed();
    if (text.isEmpty() || text.startsWith(u';'))
        return line;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        line.kind = Line::Section;
        line.name = (close < 0 ? text.mid(1) : text.mid(1, close - 1)).trimmed();
        return line;
    }
    const qsizetype eq = text.indexOf(u'=');
    if (eq < 0)
        return line;
    line.kind = Line::Key;
    line.name = text.left(eq).trimmed();
    line.value = text.mid(eq + 1).trimmed();
    return line;
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The file split at its line feeds; each line keeps its own carriage return, so that
// untouched lines are written back byte for byte. `crlf` is the break for new lines.
struct Lines {
    QList<QByteArray> raw;
    bool crlf = false;
    bool endsWithBreak = true;
};

Lines splitLines(const QByteArray &content)
{
    Lines lines;
    lines.crlf = content.contains("\r\n");
    if (content.isEmpty())
        return lines;
    lines.raw = content.split('\n');
    if (content.endsWith('\n'))
        lines.raw.removeLast();
    else
        lines.endsWithBreak = false;
    return lines;
}

// Quotes a value whose outer spaces or outer quote pair would be lost on reading;
// line breaks cannot be stored in a line and become spaces.
QString storedForm(QString value)
{
    value.replace(u"\r\n"_qs, u" "_qs);
    value.replace(u'\r', u' ');
    value.replace(u'\n', u' ');
    const bool outerSpace = !value.isEmpty() && (value.front().isSpace() || value.back().isSpace());
    const bool outerQuotes = value.size() > 1 && (value.front() == u'"' || value.front() == u'\'')
                             && value.back() == value.front();
    if (outerSpace || outerQuotes)
        return u'"' + value + u'"';
    return value;
}

} // namespace

IniWriteError::IniWriteError(const QString &path, const QString &reason)
    : std::runtime_error(writeErrorText(path, reason).toStdString()), m_path(path), m_reason(reason)
{
}

QString IniWriteError::message() const
{
    return writeErrorText(m_path, m_reason);
}

IniFile::IniFile(QString path) : m_path(std::move(path)) {}

bool IniFile::lookup(const QString &section, const QString &key, QString *value) const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const Lines lines = splitLines(file.readAll());
    bool inSection = false;
    for (const QByteArray &raw : lines.raw) {
        const Line line = parseLine(raw);
        if (line.kind == Line::Section) {
            // The first section of that name is the one that counts.
            if (inSection)
                return false;
            inSection = sameName(line.name, section);
        } else if (inSection && line.kind == Line::Key && sameName(line.name, key)) {
            *value = line.value;
            return true;
        }
    }
    return false;
}

QString IniFile::readString(const QString &section, const QString &key, const QString &def) const
{
    QString value;
    if (!lookup(section, key, &value))
        return def;
    if (value.size() > 1 && (value.front() == u'"' || value.front() == u'\'')
        && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    value.truncate(MaxValueLength);
    return value;
}

bool IniFile::parseInteger(const QString &text, int *value)
{
    const QString t = text.trimmed();
    if (t.size() > 2 && t[0] == u'0' && (t[1] == u'x' || t[1] == u'X')) {
        quint64 v = 0;
        for (qsizetype i = 2; i < t.size(); ++i) {
            const char16_t c = t[i].unicode();
            int digit = -1;
            if (c >= u'0' && c <= u'9')
                digit = c - u'0';
            else if (c >= u'a' && c <= u'f')
                digit = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F')
                digit = c - u'A' + 10;
            if (digit < 0)
                return false;
            v = v * 16 + quint64(digit);
            if (v > 0xFFFFFFFFull)
                return false;
        }
        // Eight hexadecimal digits give the full 32-bit pattern, as 0xFFFFFFFF = -1.
        *value = int(quint32(v));
        return true;
    }
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) {
        negative = t[i] == u'-';
        ++i;
    }
    if (i >= t.size())
        return false;
    qint64 v = 0;
    for (; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        v = v * 10 + (c - u'0');
        if (v > qint64(std::numeric_limits<int>::max()) + 1)
            return false;
    }
    if (negative)
        v = -v;
    if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min())
        return false;
    *value = int(v);
    return true;
}

int IniFile::readInteger(const QString &section, const QString &key, int def) const
{
    int value = 0;
    return parseInteger(readString(section, key, QString()), &value) ? value : def;
}

bool IniFile::readBool(const QString &section, const QString &key, bool def) const
{
    return readInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::valueExists(const QString &section, const QString &key) const
{
    QString value;
    return lookup(section, key, &value);
}

void IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    // A link at the file's name is refused: the bytes of the file it points to would be
    // copied into the settings file, and the link replaced or written through.
    QByteArray content;
    mode_t mode = 0660;
    switch (readExisting(m_path, &content, &mode)) {
    case Existing::Read:
    case Existing::Missing:
        break;
    case Existing::Link:
        throw IniWriteError(m_path, QStringLiteral("it is a symbolic link"));
    case Existing::Failed:
        throw IniWriteError(m_path);
    }

    Lines lines = splitLines(content);
    const QByteArray cr = lines.crlf ? QByteArrayLiteral("\r") : QByteArray();
    const QByteArray storedValue = Cp936::encode(storedForm(value));
    const QByteArray keyLine = Cp936::encode(key) + '=' + storedValue + cr;

    qsizetype sectionAt = -1;  // header line of the section
    qsizetype lastFilled = -1; // last non-blank line of the section
    qsizetype keyAt = -1;
    for (qsizetype i = 0; i < lines.raw.size(); ++i) {
        const Line line = parseLine(lines.raw[i]);
        if (line.kind == Line::Section) {
            if (sectionAt >= 0)
                break;
            if (sameName(line.name, section))
                sectionAt = lastFilled = i;
            continue;
        }
        if (sectionAt < 0)
            continue;
        if (!lines.raw[i].trimmed().isEmpty())
            lastFilled = i;
        if (line.kind == Line::Key && sameName(line.name, key)) {
            keyAt = i;
            break;
        }
    }

    // A line that gains a successor needs a line break of its own.
    const auto breakLastLine = [&] {
        if (!lines.endsWithBreak && !lines.raw.isEmpty() && !lines.raw.last().endsWith('\r'))
            lines.raw.last() += cr;
        lines.endsWithBreak = true;
    };

    if (keyAt >= 0) {
        // Keep the key's own spelling and indentation; replace what follows the equals sign.
        QByteArray &raw = lines.raw[keyAt];
        const bool hadCr = raw.endsWith('\r');
        raw = raw.left(raw.indexOf('=') + 1) + storedValue + (hadCr ? QByteArrayLiteral("\r") : QByteArray());
    } else if (sectionAt >= 0) {
        if (lastFilled + 1 == lines.raw.size())
            breakLastLine();
        lines.raw.insert(lastFilled + 1, keyLine);
    } else {
        breakLastLine();
        lines.raw.append('[' + Cp936::encode(section) + ']' + cr);
        lines.raw.append(keyLine);
    }

    QByteArray out = lines.raw.join('\n');
    if (lines.endsWithBreak && !lines.raw.isEmpty())
        out += '\n';

    // The new file keeps the permissions of the earlier one, without any for other accounts.
    // In a folder the operator may not write, the file is rewritten in place when it allows it:
    // a settings change then counts more than the replacement being atomic.
    bool folderRefused = false;
    if (!replaceFile(m_path, out, mode & 0660, &folderRefused) && !(folderRefused && rewriteFile(m_path, out)))
        throw IniWriteError(m_path);
}

void IniFile::writeInteger(const QString &section, const QString &key, int value)
{
    writeString(section, key, QString::number(value));
}

void IniFile::writeBool(const QString &section, const QString &key, bool value)
{
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

QString settingsFilePath(const QString &appDir)
{
    return QDir(appDir).filePath(QString::fromLatin1(SettingsFileName));
}

IniFile settingsFile(const QString &appDir)
{
    return IniFile(settingsFilePath(appDir));
}
