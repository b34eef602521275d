// Dates between the table engine and Qt: the engine's zero (blank) date is a null QDate.
#pragma once

#include <QDate>

#include "Date.h"

namespace kvd::app {

inline QDate toQDate(kvd::tables::Date d) {
    return d.isNull() ? QDate() : QDate(d.year, d.month, d.day);
}

inline kvd::tables::Date toDate(const QDate& d) {
    return d.isValid() ? kvd::tables::Date{d.year(), d.month(), d.day()} : kvd::tables::Date{};
}

}  // namespace kvd::app
