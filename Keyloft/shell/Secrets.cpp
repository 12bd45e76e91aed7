#include "Secrets.h"

#include "PosixIO.h"

#include <QString>
#include <QVariant>

void Secrets::clearField(QObject *field) const {
    if (!field)
        return;
    // The property hands out the field's own buffer, shared: it is zeroed through this reference,
    // never detached (a write through data() would zero a fresh copy instead). A text without a
    // capacity is not on the heap (a literal's) and holds no typed secret.
    const QString text = field->property("text").toString();
    if (!text.isEmpty() && text.capacity() > 0)
        PosixIO::wipe(const_cast<QChar *>(text.constData()), size_t(text.size()) * sizeof(QChar));
    field->setProperty("text", QString());
}
