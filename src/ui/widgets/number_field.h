#pragma once

#include <QSpinBox>

// A whole-number field: a value is brought into the field's range when it is set
// and when the user leaves the field, and a text that is not a whole number reads
// as the field's minimum.
class TNumberField final : public QSpinBox {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TNumberField)

public:
    TNumberField(int minimum, int maximum, int step, QWidget* parent = nullptr);

protected:
    void fixup(QString& input) const override;
};
