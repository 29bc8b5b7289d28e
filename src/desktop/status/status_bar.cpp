#include "desktop/status/status_bar.h"

#include "desktop/status/status_hub.h"
#include "desktop/styles/quarlend_styles.h"
#include "desktop/widgets/elided_label.h"
#include "desktop/widgets/plain_text.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QProgressBar>

namespace quarlend::desktop {

StatusBar::StatusBar(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("Root"));
    auto* border = new QFrame(this);
    QuarlendStyles::setClasses(border, {QStringLiteral("statusbar")});

    bar_ = new QProgressBar(border);
    bar_->setObjectName(QStringLiteral("Bar"));
    bar_->setRange(0, 0); // indeterminate
    bar_->setTextVisible(false);
    bar_->setFixedWidth(90);
    // The bar takes the height of the row rather than its own, a little taller, so the window's bottom edge
    // does not move while work shows.
    bar_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
    bar_->hide();
    doingText_ = new ElidedLabel(border);
    doingText_->setObjectName(QStringLiteral("DoingText"));
    doingText_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    messageText_ = new ElidedLabel(border);
    messageText_->setObjectName(QStringLiteral("MessageText"));
    messageText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QuarlendStyles::setClasses(messageText_, {QStringLiteral("muted")});

    auto* row = new QHBoxLayout(border);
    // The bar's padding comes from the "statusbar" style; the layout's own margins would double it.
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(bar_);
    row->addWidget(doingText_, 1);
    row->addWidget(messageText_, 1);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(border);

    follow();
}

void StatusBar::setTools(QWidget* tools)
{
    if (tools == tools_)
        return;
    delete tools_.data();
    tools_ = tools;
    if (!tools)
        return;
    auto* border = doingText_->parentWidget();
    static_cast<QHBoxLayout*>(border->layout())->addWidget(tools, 0, Qt::AlignVCenter);
}

void StatusBar::follow()
{
    QWidget* window = WindowWatch::windowOf(this);
    StatusHub* hub = window ? StatusHub::of(window) : nullptr;
    if (hub == hub_)
        return;
    // Leaving a window keeps its hub's HasBar: the notes there never show in place again.
    disconnect(listening_);
    hub_ = hub;
    if (!hub)
        return;
    listening_ = connect(hub, &StatusHub::changed, this, &StatusBar::refresh);
    hub->setHasBar();
    hub->raise();
}

void StatusBar::refresh()
{
    if (!hub_)
        return;
    const bool busy = !hub_->busy().isEmpty();
    bar_->setVisible(busy);
    const QString doing = hub_->doing();
    doingText_->setText(!busy ? QString() : doing.isNull() ? QStringLiteral("Working...") : doing);
    messageText_->setText(hub_->message());
    messageText_->setToolTip(plainToolTip(hub_->message()));
}

} // namespace quarlend::desktop
