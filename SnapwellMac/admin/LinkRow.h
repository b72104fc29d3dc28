#pragma once

#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace Snapwell {

// One web address in a form: its title with Copy, Share and Open, the address itself on one line
// (shortened in the middle, selectable), and an optional note under it. There is no share menu on
// this system: Share shows the address as a QR code for a phone to pick up. Open opens only http and
// https addresses.
class LinkRow : public QWidget {
    Q_OBJECT
public:
    LinkRow(const QString& title, const QUrl& url, const std::optional<QString>& note,
            std::function<void(const QUrl&)> openURL, QWidget* parent = nullptr);

    const QUrl& url() const { return m_url; }
    QPushButton* copyButton() const { return m_copy; }
    QPushButton* shareButton() const { return m_share; }
    QPushButton* openButton() const { return m_open; }
    QLabel* addressLabel() const { return m_address; }
    QLabel* noteLabel() const { return m_note; }

    // Puts the whole address on the clipboard as plain text.
    void copy();
    void showQRCode();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QUrl m_url;
    std::function<void(const QUrl&)> m_openURL;
    QPushButton* m_copy;
    QPushButton* m_share;
    QPushButton* m_open;
    QLabel* m_address;
    QLabel* m_note;
};

} // namespace Snapwell
