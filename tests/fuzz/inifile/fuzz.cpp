// The settings file: reading keys of a file of any content, and one write into it that must
// keep every other line.
//
// Input: the file's bytes.

#include "FuzzTarget.h"

#include "IniFile.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

QString filePath()
{
    static QTemporaryDir dir(QString::fromLatin1(fuzzTempRoot()) + QStringLiteral("/zvid-fuzz-ini-XXXXXX"));
    return dir.filePath(QStringLiteral("FillInfo.ini"));
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(f.write(bytes) == bytes.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 65536)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString path = filePath();
    writeFile(path, bytes);

    IniFile ini(path);
    const QString sections[] = {QStringLiteral("Program"), QStringLiteral("Name"), QStringLiteral("WebBridge"),
                                QStringLiteral(""), QStringLiteral(" program ")};
    const QString keys[] = {QStringLiteral("ProgramName"), QStringLiteral("CurBaud"), QStringLiteral("X"),
                            QStringLiteral("Port"), QStringLiteral("")};
    for (const QString &s : sections) {
        for (const QString &k : keys) {
            const QString value = ini.readString(s, k, QStringLiteral("-"));
            FUZZ_CHECK(value.size() <= IniFile::MaxValueLength || value == QStringLiteral("-"));
            int n = 0;
            IniFile::parseInteger(value, &n);
        }
    }
    // The typed reads are the string read and the number rule: once is enough, and each
    // must agree with them.
    {
        const QString s = QStringLiteral("Program"), k = QStringLiteral("CurBaud");
        int n = 0;
        const bool number = IniFile::parseInteger(ini.readString(s, k, QString()), &n);
        FUZZ_CHECK(ini.readInteger(s, k, 7) == (number ? n : 7));
        FUZZ_CHECK(ini.readBool(s, k, true) == (number ? n != 0 : true));
        FUZZ_CHECK(ini.valueExists(s, k) == (ini.readString(s, k, QStringLiteral("-")) != QStringLiteral("-")
                                             || ini.readString(s, k, QStringLiteral("+")) != QStringLiteral("+")));
    }

    // One write: the key reads back as written, and a key of another section keeps its value.
    const QString before = ini.readString(QStringLiteral("Name"), QStringLiteral("X"), QStringLiteral("none"));
    try {
        ini.writeString(QStringLiteral("Program"), QStringLiteral("ProgramName"), QStringLiteral("记事本"));
    } catch (const IniWriteError &) {
        FUZZ_CHECK(false);
    }
    FUZZ_CHECK(ini.readString(QStringLiteral("Program"), QStringLiteral("ProgramName"), QString())
               == QStringLiteral("记事本"));
    FUZZ_CHECK(ini.readString(QStringLiteral("Name"), QStringLiteral("X"), QStringLiteral("none")) == before);
    return 0;
}
