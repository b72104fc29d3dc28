/*
 * Gives the store's tests a fresh folder, a store over it and helpers that write and read files
 * past the store, plus a capture of Qt's log. For each test, SetUp empties the Trash and builds
 * the store; the temporary folder goes when the fixture does. The capture replaces the
 * process-wide message handler for as long as it lives, and messages reach nothing else meanwhile.
 */
#pragma once

#include "imaging/TemplateStore.h"

#include "Omberly/BoothJSON.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

namespace LumaboTest {

// Collects the log lines written while it lives.
class LogCapture {
public:
    // A second capture alive at the same time would clear the first one's lines, since both share
    // them.
    LogCapture() {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    // A copy would put the old handler back twice, the first time too early.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const QStringList& lines() const { return s_lines; }
    QStringList linesStartingWith(const QString& prefix) const {
        QStringList found;
        for (const QString& line : s_lines) {
            if (line.startsWith(prefix)) {
                found.append(line);
            }
        }
        return found;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
        s_lines.append(message);
    }
    // Static because a message handler is a plain function and gets no object to write to.
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

// A layout folder in a temporary folder, a store over it that seeds from nothing, and an empty Trash.
class TemplateStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        // Files left by an earlier test would make inTrash answer yes wrongly.
        QDir(trashFiles()).removeRecursively();
        store =
            std::make_unique<Snapwell::TemplateStore>(folder(), m_root.filePath(QStringLiteral("no-seeds")));
    }

    QString root() const { return m_root.path(); }
    QString folder() const { return m_root.filePath(QStringLiteral("templates")); }
    QString inFolder(const QString& name) const { return folder() + u'/' + name; }

    static QString trashFiles() {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
               QStringLiteral("/Trash/files");
    }
    static bool inTrash(const QString& name) { return QFileInfo::exists(trashFiles() + u'/' + name); }

    static void writeBytes(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        // A failed ASSERT leaves this helper only; the calling test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    static QByteArray readBytes(const QString& path) {
        // A file that can't be opened reads as empty bytes.
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static QJsonObject readJSON(const QString& path) {
        return QJsonDocument::fromJson(readBytes(path)).object();
    }

    // A layout file written as an operator's tool would, art references as given.
    void writeLayout(const QString& fileName, const Omberly::Template& layout) {
        // The store isn't involved, so references reach the file exactly as they stand in the
        // layout.
        writeBytes(inFolder(fileName), Omberly::BoothJSON::encoder().encode(layout));
    }

    static Omberly::Template layoutNamed(const QString& name) { return Omberly::Template::makeNew(name); }

    static QImage solidImage(int width, int height, QColor color) {
        QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
        image.fill(color);
        return image;
    }
    static void writePNG(const QString& path, const QImage& image) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        ASSERT_TRUE(image.save(path, "PNG"));
    }

    std::unique_ptr<Snapwell::TemplateStore> store;

private:
    QTemporaryDir m_root;
};

} // namespace LumaboTest
