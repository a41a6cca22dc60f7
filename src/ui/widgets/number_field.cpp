/*
 * A whole-number spin box set up once with its range, step and nearest-value correction; fixup
 * rewrites typed text as the clamped value.
 */
#include "ui/widgets/number_field.h"

#include <algorithm>

TNumberField::TNumberField(int minimum, int maximum, int step, QWidget* parent) : QSpinBox(parent)
{
    setRange(minimum, maximum);
    setSingleStep(step);
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setAccelerated(true);
}

void TNumberField::fixup(QString& input) const
{
    bool ok = false;
    const qlonglong typed = locale().toLongLong(input.trimmed(), &ok);
    // Parsed as qlonglong so that text past int, such as 5000000000, clamps to the maximum instead
    // of falling back to the minimum.
    const qlonglong value = ok ? std::clamp<qlonglong>(typed, minimum(), maximum()) : minimum();
    input = textFromValue(static_cast<int>(value));
}
