#include "MessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

class TestMessageBox : public QObject {
    Q_OBJECT

    // Presses `button` on the next message box that opens.
    void answerNextBox(QMessageBox::StandardButton button, QString *text = nullptr)
    {
        auto *poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [poll, button, text] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                if (text)
                    *text = box->text();
                box->button(button)->click();
                poll->deleteLater();
            }
        });
        poll->start(20);
    }

private slots:
    void answers_data()
    {
        QTest::addColumn<int>("flags");
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("answer");
        QTest::newRow("ok") << int(MsgBox::IconWarning) << int(QMessageBox::Ok) << int(MsgBox::IdOk);
        QTest::newRow("yes") << int(MsgBox::YesNo | MsgBox::IconWarning) << int(QMessageBox::Yes) << int(MsgBox::IdYes);
        QTest::newRow("no") << int(MsgBox::YesNo) << int(QMessageBox::No) << int(MsgBox::IdNo);
        QTest::newRow("cancel") << int(MsgBox::OkCancel) << int(QMessageBox::Cancel) << int(MsgBox::IdCancel);
        QTest::newRow("yes of three") << int(MsgBox::YesNoCancel | MsgBox::IconInformation) << int(QMessageBox::Yes)
                                      << int(MsgBox::IdYes);
        QTest::newRow("no of three") << int(MsgBox::YesNoCancel) << int(QMessageBox::No) << int(MsgBox::IdNo);
        QTest::newRow("cancel of three") << int(MsgBox::YesNoCancel) << int(QMessageBox::Cancel)
                                         << int(MsgBox::IdCancel);
    }
    void answers()
    {
        QFETCH(int, flags);
        QFETCH(int, button);
        QFETCH(int, answer);
        QString shown;
        answerNextBox(QMessageBox::StandardButton(button), &shown);
        QCOMPARE(ShowMessageBox(nullptr, QStringLiteral("文本"), QStringLiteral("提示信息"), flags), answer);
        QCOMPARE(shown, QStringLiteral("文本"));
    }

    void modalStayOnTopDialogSurvivesAMessage()
    {
        QDialog dialog;
        dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
        bool boxDone = false;
        QTimer::singleShot(50, &dialog, [&] {
            answerNextBox(QMessageBox::Ok);
            ShowMessageBox(&dialog, QStringLiteral("设置成功。"), QStringLiteral("提示信息"), MsgBox::Ok);
            boxDone = true;
            // The dialog's own loop must still be running, and it is on top again.
            QVERIFY(dialog.isVisible());
            QVERIFY(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
            QTimer::singleShot(50, &dialog, &QDialog::accept);
        });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QVERIFY(boxDone);
    }

    void handlerReceivesEveryBox()
    {
        QString text, caption;
        int flags = -1;
        MsgBox::setHandler([&](const QString &t, const QString &c, int f) {
            text = t;
            caption = c;
            flags = f;
            return int(MsgBox::IdNo);
        });
        QCOMPARE(ShowMessageBox(nullptr, QStringLiteral("a"), QStringLiteral("b"), MsgBox::YesNo), int(MsgBox::IdNo));
        MsgBox::setHandler({});
        QCOMPARE(text, QStringLiteral("a"));
        QCOMPARE(caption, QStringLiteral("b"));
        QCOMPARE(flags, int(MsgBox::YesNo));
    }
};

QTEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
