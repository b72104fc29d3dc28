#pragma once

#include "Omberly/Template.h"

#include <QImage>
#include <QList>
#include <QString>

// Makes the layouts the booth ships with (Resources/templates): their photo areas from a few
// numbers each and their art, drawn here so that it can be made again. To change them, edit the
// table in ShippedLayoutMaker.cpp, then run
//   LUMABO_SHIPPED_LAYOUTS_OUT=/tmp/layouts-out imaging_tests --gtest_filter='ShippedLayoutsTool.*'
// look at the previews it writes there and copy its JSON files into Resources/templates.
namespace ShippedLayoutMaker {

struct Made {
    QString fileName; // e.g. "strip.json"
    Omberly::Template layout;
};

// Every shipped layout, its art inline as a "data:" PNG.
QList<Made> make();

// The art of a page whose photo areas end at `bandTop`: a quiet rule across the band below them,
// transparent everywhere else.
QImage bandArt(const Omberly::Template::Size& page, qint64 bandTop);

} // namespace ShippedLayoutMaker
