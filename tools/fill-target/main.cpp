// zvid-fill-target: a window with 13 labelled input boxes for trying the target fill.
//
//   zvid-fill-target [--caption CAPTION] [--pos X,Y] [--out FILE]
//
// Commands on standard input, one a line; each answer ends with a line ".":
//   dump       the boxes' texts as "name=value" lines (backslash and line breaks escaped
//              as \\ and \n); with --out they are written to FILE instead
//   geometry   "window=x,y,w,h" and "name=x,y,w,h" for each box, in screen coordinates
//   move X Y   moves the window
//   raise      puts the window on top of the others
//   hang N     answers, then stops handling anything for N seconds
//   set NAME VALUE   sets a box's text
//   quit
// "ready" is printed once the window is shown.

#include <QApplication>
#include <QCommandLineParser>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

namespace {

// One input box: name is the object name that the dump, geometry and set commands use; label is
// the text shown beside it.
struct Box {
    QString name;
    QString label;
    bool multiLine;
};

// The order here is the row order and the order of the dump and geometry answers.
const Box Boxes[] = {
    {"name", "姓名", false},        {"sex", "性别", false},        {"folk", "民族", false},
    {"birth", "出生", false},       {"addr", "住址", true},        {"id", "身份号码", false},
    {"issue", "签发机关", false},   {"begin", "有效期起", false},  {"end", "有效期止", false},
    {"newaddr", "最新住址", true},  {"cardiin", "卡管理号", false}, {"cardsn", "卡序列号", false},
    {"carddn", "卡信息", false},
};

QString escaped(QString text)
{
    // Backslashes are doubled before line breaks are replaced, so the backslash that "\n" adds is
    // not doubled again; a, line break, b becomes a\nb.
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return text;
}

QString rectText(const QRect &r)
{
    return QStringLiteral("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

class TargetWindow : public QWidget {
public:
    TargetWindow(const QString &title, const QString &outFile) : m_outFile(outFile)
    {
        setWindowTitle(title);
        auto *grid = new QGridLayout(this);
        int row = 0;
        for (const Box &box : Boxes) {
            auto *label = new QLabel(box.label, this);
            QWidget *input;
            if (box.multiLine) {
                auto *edit = new QTextEdit(this);
                edit->setFixedHeight(48);
                edit->setAcceptRichText(false);
                input = edit;
            } else {
                input = new QLineEdit(this);
            }
            // The box is found by this object name in set and printed by it in dump and geometry.
            input->setObjectName(box.name);
            // The buddy lets the label's shortcut move focus to its box.
            label->setBuddy(input);
            grid->addWidget(label, row, 0);
            grid->addWidget(input, row, 1);
            m_inputs.append(input);
            ++row;
        }
        resize(420, sizeHint().height());
    }

    QString text(const QWidget *input) const
    {
        if (auto *line = qobject_cast<const QLineEdit *>(input))
            return line->text();
        // Any box that is not a QLineEdit is one of the QTextEdit boxes made in the constructor.
        return static_cast<const QTextEdit *>(input)->toPlainText();
    }

    void command(const QString &line)
    {
        // Runs of spaces count as one separator for choosing the command.
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            return;
        QStringList answer;
        if (words[0] == QLatin1String("dump")) {
            QStringList lines;
            for (const QWidget *input : m_inputs)
                lines << input->objectName() + QLatin1Char('=') + escaped(text(input));
            if (m_outFile.isEmpty()) {
                answer = lines;
            } else {
                QSaveFile file(m_outFile);
                if (file.open(QIODevice::WriteOnly)) {
                    file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
                    // QSaveFile leaves the old file in place when commit fails; the answer then
                    // carries an error line before the closing ".".
                    if (!file.commit())
                        answer << QStringLiteral("error=cannot write ") + m_outFile;
                } else {
                    answer << QStringLiteral("error=cannot write ") + m_outFile;
                }
            }
        } else if (words[0] == QLatin1String("geometry")) {
            // Window and box rectangles are given in screen coordinates, taking the top-left
            // through mapToGlobal and the size from the widget.
            answer << QStringLiteral("window=") + rectText(QRect(mapToGlobal(QPoint(0, 0)), size()));
            for (const QWidget *input : m_inputs)
                answer << input->objectName() + QLatin1Char('=')
                        + rectText(QRect(input->mapToGlobal(QPoint(0, 0)), input->size()));
        } else if (words[0] == QLatin1String("hang") && words.size() == 2) {
            // The answer is printed first, then the event loop sleeps in this thread, so neither
            // commands nor repaints are handled until it wakes.
            print(QStringLiteral("."));
            QThread::sleep(words[1].toULong()); // stops answering, as a hung program
            return;
        } else if (words[0] == QLatin1String("raise")) {
            raise();
        } else if (words[0] == QLatin1String("move") && words.size() == 3) {
            move(words[1].toInt(), words[2].toInt());
        } else if (words[0] == QLatin1String("set") && words.size() >= 2) {
            // The value is everything after the second space, so it can hold spaces; set with no
            // value empties the box. A name that matches no box changes nothing and still answers
            // ".".
            const QString value = line.section(QLatin1Char(' '), 2);
            for (QWidget *input : std::as_const(m_inputs)) {
                if (input->objectName() != words[1])
                    continue;
                if (auto *edit = qobject_cast<QLineEdit *>(input))
                    edit->setText(value);
                else
                    static_cast<QTextEdit *>(input)->setPlainText(value);
            }
        } else if (words[0] == QLatin1String("quit")) {
            // Returns before the closing "." is printed.
            QApplication::quit();
            return;
        } else {
            answer << QStringLiteral("error=unknown command");
        }
        answer << QStringLiteral(".");
        print(answer.join(QLatin1Char('\n')));
    }

    static void print(const QString &text)
    {
        // Flushed on each call so that a program reading the pipe gets each answer at once.
        std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), stdout);
        std::fflush(stdout);
    }

private:
    QString m_outFile;
    QList<QWidget *> m_inputs;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"caption", "Window caption.", "text", "zvid fill target"});
    parser.addOption({"pos", "Window position X,Y.", "x,y", "100,80"});
    parser.addOption({"out", "Write dumps to this file.", "file"});
    parser.process(app);

    TargetWindow window(parser.value("caption"), parser.value("out"));
    // A value that does not split into exactly two parts leaves the window where the system put
    // it.
    const QStringList pos = parser.value("pos").split(QLatin1Char(','));
    if (pos.size() == 2)
        window.move(pos[0].toInt(), pos[1].toInt());
    window.show();

    QByteArray pending;
    QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &window, [&] {
        char buffer[4096];
        // Reads whatever has arrived; it may hold part of a line or several lines.
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // End of input or a read error ends the program, and the notifier is disabled so it does
        // not fire again.
        if (n <= 0) { // standard input closed
            notifier.setEnabled(false);
            QApplication::quit();
            return;
        }
        pending.append(buffer, n);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            // trimmed also removes a trailing carriage return, so lines ending in CR LF work too.
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            window.command(line);
        }
    });
    // Printed from the event loop once it runs, after show() has been queued.
    QTimer::singleShot(0, &window, [] { TargetWindow::print(QStringLiteral("ready")); });
    return app.exec();
}
