/*
 * Builds a private on-disk world for each test: settings, secrets and the event store all live
 * below one temporary directory, so tests share no state. A test usually saves an event first,
 * writes session files under that event's id, then builds a job naming the same ids. Session files
 * go straight to disk without passing through the store, so the path built here has to match the
 * layout the uploaders read.
 */
#pragma once

// An event store in a throw-away folder with events and archived sessions the uploaders can send, and
// the settings and secret store of their own.

#include "Omberly/Event.h"
#include "Platform/SecretBackend.h"
#include "Platform/UserDefaults.h"
#include "online/HTTPTransport.h"
#include "online/SyncJob.h"
#include "storage/EventStore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>

struct UploadFixture {
    // Declared first because the members below build their paths from it, and destroyed last, so
    // the folder is removed only after the store is gone.
    QTemporaryDir dir;
    std::shared_ptr<Platform::UserDefaults> defaults =
        Platform::UserDefaults::at(dir.filePath(QStringLiteral("config")), QStringLiteral("Lumabo"));
    std::shared_ptr<Platform::FileSecretBackend> secrets =
        std::make_shared<Platform::FileSecretBackend>(dir.filePath(QStringLiteral("secrets")));
    Snapwell::EventStore events{dir.filePath(QStringLiteral("data")), defaults};
    std::shared_ptr<Snapwell::URLSessionTransport> transport =
        std::make_shared<Snapwell::URLSessionTransport>(Snapwell::URLSessionTransport::Limits{});

    // A JPEG-sized body that tells its file apart.
    static QByteArray bytes(const char* tag, qsizetype size = 3000) {
        QByteArray out = QByteArray(tag) + ':';
        // Each step appends the current length modulo 97, so "shot1:" (6 bytes) grows to
        // "shot1:6789101214…". A two-digit step can overshoot by one byte, which the truncate cuts
        // off.
        while (out.size() < size) {
            out += QByteArray::number(out.size() % 97);
        }
        out.truncate(size);
        return out;
    }

    Omberly::Event makeEvent(const QString& id, const QString& name = QStringLiteral("Summer Party")) {
        Omberly::Event event;
        event.id = id;
        event.name = name;
        event.date = QDateTime(QDate(2025, 6, 14), QTime(12, 0), Qt::LocalTime).toUTC();
        event.createdAt = event.date;
        const auto saved = events.save(event);
        EXPECT_TRUE(saved);
        // EXPECT_TRUE does not stop the test, so a failed save hands back the unsaved event
        // instead of reading an empty result.
        return saved.value_or(event);
    }
    Omberly::Event save(const Omberly::Event& event) {
        const auto saved = events.save(event);
        EXPECT_TRUE(saved);
        return saved.value_or(event);
    }

    QString sessionFolder(const QString& eventID, const QString& session) const {
        return events.dir() + u'/' + eventID + QStringLiteral("/photos/") + session;
    }
    // The session's files by name (collage.jpg, capture-1.jpg …).
    QString makeSession(const QString& eventID, const QString& session,
                        const std::map<QString, QByteArray>& files) const {
        const QString folder = sessionFolder(eventID, session);
        // mkpath also succeeds on an existing folder, so a second call for the same session
        // replaces files of the same name and keeps the others.
        EXPECT_TRUE(QDir().mkpath(folder));
        for (const auto& [name, content] : files) {
            QFile file(folder + u'/' + name);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(content);
        }
        return folder;
    }
    static std::map<QString, QByteArray> collageAndShots(int shots = 2) {
        std::map<QString, QByteArray> files{{QStringLiteral("collage.jpg"), bytes("collage", 5000)}};
        for (int i = 1; i <= shots; ++i) {
            // Numbering starts at 1, and 0 shots leaves just the collage. The temporary tag lives
            // until the full expression ends, after bytes() has copied it.
            files.emplace(QStringLiteral("capture-%1.jpg").arg(i),
                          bytes(QByteArray("shot" + QByteArray::number(i)).constData()));
        }
        return files;
    }

    static Snapwell::SyncJob job(Snapwell::SyncJob::Kind kind, const QString& eventID,
                                 std::optional<QString> session = std::nullopt,
                                 std::optional<bool> hidden = std::nullopt) {
        return Snapwell::SyncJob::make(kind, eventID, std::move(session), hidden,
                                       QDateTime::currentDateTimeUtc());
    }
};
