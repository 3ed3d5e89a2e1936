// Answers the message boxes of the code under test as they come up.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMap>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

namespace kltest {

// Answers the boxes as they come: for each title (or, for boxes without a
// listed title, text) a queue of button texts (the last one repeats);
// unlisted boxes get Cancel, No or OK.
class BoxAnswerer {
public:
    BoxAnswerer() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { answer(); });
        m_timer.start(10);
    }
    QMap<QString, QStringList> answers;
    QStringList titles;
    QStringList texts;
    QList<Qt::TextFormat> formats;

private:
    void answer() {
        QWidget* modal = QApplication::activeModalWidget();
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) return;
        titles << box->windowTitle();
        texts << box->text();
        formats << box->textFormat();
        QStringList& queue =
            answers[answers.contains(box->windowTitle()) ? box->windowTitle() : box->text()];
        const QString wanted = queue.size() > 1 ? queue.takeFirst() : queue.value(0);
        for (QAbstractButton* b : box->buttons()) {
            const QString text = b->text().remove(QLatin1Char('&'));
            if (text == wanted) {
                b->click();
                return;
            }
        }
        for (auto standard : {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Ok})
            if (QAbstractButton* b = box->button(standard)) {
                b->click();
                return;
            }
    }

    QTimer m_timer;
};

}  // namespace kltest
