#pragma once

// The words of another platform that a person at this Linux computer must not be told: its devices,
// its secret store, its printing, its photo library and the places of its settings and files. Names a person
// gave a device ("Lobby iPad") are theirs, so tests feed these checks the program's own texts only.

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStringList>
#include <QTextDocument>
#include <QWidget>

namespace PlatformWords {

// The other platform's words found in `text`, as they stand there; empty when there are none.
inline QStringList foundIn(const QString& text) {
    static const QRegularExpression words(
        QStringLiteral("\\b(Macs?|macOS|iPads?|iPhones?|Keychain|AirPrint|(?:to|in|from|on) Photos|"
                       "Photos (?:access|library|album)|System (?:Settings|Preferences)|Finder)\\b"));
    QStringList found;
    for (auto match = words.globalMatch(text); match.hasNext();) {
        found << match.next().captured(0);
    }
    return found;
}

// Every text `root` and the widgets in it show or speak: labels (rich text as it reads), buttons,
// fields' placeholders, choices, tool tips and the names and descriptions screen readers announce.
inline QStringList textsOf(const QWidget& root) {
    QStringList texts;
    QList<const QWidget*> widgets{&root};
    for (const QWidget* child : root.findChildren<QWidget*>()) {
        widgets << child;
    }
    for (const QWidget* widget : widgets) {
        texts << widget->toolTip() << widget->accessibleName() << widget->accessibleDescription()
              << widget->windowTitle();
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            QTextDocument reading;
            reading.setHtml(label->text());
            texts << label->text() << reading.toPlainText();
        }
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            texts << button->text();
        }
        if (const auto* field = qobject_cast<const QLineEdit*>(widget)) {
            texts << field->placeholderText();
        }
        if (const auto* choices = qobject_cast<const QComboBox*>(widget)) {
            for (int i = 0; i < choices->count(); ++i) {
                texts << choices->itemText(i);
            }
        }
    }
    texts.removeAll(QString());
    return texts;
}

// "<text>: <words>" for each text that holds any.
inline QStringList offending(const QStringList& texts) {
    QStringList out;
    for (const QString& text : texts) {
        if (const QStringList found = foundIn(text); !found.isEmpty()) {
            out << text + QStringLiteral(": ") + found.join(QStringLiteral(", "));
        }
    }
    return out;
}

} // namespace PlatformWords
