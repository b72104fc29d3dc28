#pragma once

#include <QString>

#include <stdexcept>

namespace Snapwell {

// A failure whose sentence is shown to the operator or guest as it stands.
class UserError : public std::runtime_error {
public:
    explicit UserError(const QString& sentence)
        : std::runtime_error(sentence.toStdString()), m_sentence(sentence) {}
    const QString& sentence() const { return m_sentence; }

private:
    QString m_sentence;
};

} // namespace Snapwell
