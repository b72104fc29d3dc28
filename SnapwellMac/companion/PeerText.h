#pragma once

#include <QString>

namespace Snapwell {

// Text that a booth (or whatever answers at a typed address) sent and the companion shows: one line of
// plain text, cut to a length a label lays out at once. A label that wraps a megabyte freezes the window
// for minutes; a line break or a direction override would pass for the companion's own words.
struct PeerText {
    PeerText() = delete;

    // A refusal's reason, a pairing message, a failed request's sentence, a value of the live view: the
    // booth's longest own sentence (a version mismatch naming the booth) is about 200 characters.
    static constexpr qsizetype maxSentence = 400;
    // A booth's or an event's name in a title or a list.
    static constexpr qsizetype maxName = 80;

    // `text` on one line (line breaks and other control characters as blanks, runs of blanks as one,
    // direction controls dropped), cut to at most `limit` characters with "…" at the end when it was
    // longer; only the first 4 × `limit` characters are read. Never splits a character made of two
    // UTF-16 units.
    static QString bounded(const QString& text, qsizetype limit = maxSentence);
    static QString sentence(const QString& text) { return bounded(text, maxSentence); }
    static QString name(const QString& text) { return bounded(text, maxName); }
};

} // namespace Snapwell
