#pragma once

// What the event screens share of the admin window's look: the scrolling form column and the header
// bar of a screen opened over the events list.

#include <QString>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace Snapwell::EventScreenParts {

inline constexpr int columnMaxWidth = 720;
inline constexpr int sectionSpacing = 22;

// A scroll area over a centred column of at most `columnMaxWidth`; sections go into `column`.
QScrollArea* makeScrollColumn(QVBoxLayout** column, QWidget* parent);

// A header bar: the title at the left; the caller adds its buttons to `buttons`.
QWidget* makeHeader(const QString& title, QLabel** titleLabel, QHBoxLayout** buttons, QWidget* parent);

// The orange failure line of the event screens ("exclamationmark.triangle.fill" and the sentence).
QWidget* makeFailureLabel(const QString& text, QWidget* parent);

// The green "Live" mark of the live event, added to `row`; returns its label (named "liveLabel").
QLabel* addLiveMark(QHBoxLayout* row, QWidget* parent);

} // namespace Snapwell::EventScreenParts
