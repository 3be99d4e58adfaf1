/*
 * Lays out a fixed-size window once, in the constructor, and works out its two link targets only
 * when they are clicked. Each click handler reads its setting at that moment and checks it through
 * a shell helper. It then either shows an alert or passes a URL to m_openUrl, which goes to the
 * desktop unless setUrlOpener has replaced it. The support mail reads the device list at the click
 * too, so the window needs no update when adapters come and go.
 */
#include "AboutView.h"

#include "ShellLogic.h"
#include "devices/DeviceStore.h"
#include "ui_kit/Alert.h"
#include "ui_kit/LinkLabel.h"
#include "ui_kit/PlainText.h"
#include "ui_kit/RoundedPanel.h"
#include "ui_kit/Symbols.h"
#include "ui_kit/TextColor.h"
#include "ui_kit/Theme.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QSysInfo>
#include <QVBoxLayout>

#ifndef LOOMCAST_SUPPORT_EMAIL
// A definition from the build takes precedence over these three fallbacks. Each must expand to a
// string literal, because it is passed to QStringLiteral.
#define LOOMCAST_SUPPORT_EMAIL ""
#endif
#ifndef LOOMCAST_PRIVACY_URL
#define LOOMCAST_PRIVACY_URL ""
#endif
#ifndef LOOMCAST_BUILD
#define LOOMCAST_BUILD ""
#endif

namespace loomcast {

namespace {
// Fixed colours that do not follow the theme, unlike the ColorRole colours used beside them.
const QColor kBrandPurple = QColor::fromRgbF(0.56f, 0.48f, 0.72f);
const QColor kBrandTeal = QColor::fromRgbF(0.42f, 0.66f, 0.60f);
const QColor kBrandIndigo = QColor::fromRgbF(0.36f, 0.42f, 0.68f);
const QColor kBrandMint = QColor::fromRgbF(0.78f, 0.92f, 0.89f);

// The application icon on a soft mint circle.
class IconBadge : public QWidget
{
public:
    explicit IconBadge(QWidget *parent) : QWidget(parent) { setFixedSize(120, 120); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A copy, because the shared constant has to stay opaque.
        QColor mint = kBrandMint;
        mint.setAlphaF(0.28f);
        p.setPen(Qt::NoPen);
        p.setBrush(mint);
        p.drawEllipse(rect());
        QIcon icon = QApplication::windowIcon();
        // Without a window icon the badge draws a tinted symbol, so the circle is not left bare.
        if (icon.isNull())
            icon = Symbols::tintedIcon(QStringLiteral("externaldrive.connected.to.line.below"), kBrandIndigo);
        // 16 + 88 + 16 = 120, the fixed widget size, so the icon sits in the middle; a change to
        // one number needs the others changed too.
        icon.paint(&p, QRect(16, 16, 88, 88));
    }
};
} // namespace

AboutView::AboutView(DeviceStore *devices, QWidget *parent)
    : QWidget(parent), m_devices(devices), m_openUrl([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
    setObjectName(QStringLiteral("about-window"));
    setWindowTitle(tr("About Loomcast"));
    setFixedSize(400, 520);
    auto *layout = new QVBoxLayout(this);
    // The sides have no margin because the rows bring their own: 40 each side leaves the button
    // 320 of the 400 pixels, and 20 each side leaves the panel 360.
    layout->setContentsMargins(0, 36, 0, 0);
    layout->setSpacing(0);

    auto *badge = new IconBadge(this);
    layout->addWidget(badge, 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    auto *name = new QLabel(QStringLiteral("Loomcast"), this);
    name->setFont(Theme::systemFont(28, QFont::Bold));
    name->setStyleSheet(QStringLiteral("color: %1").arg(kBrandIndigo.name()));
    layout->addWidget(name, 0, Qt::AlignHCenter);
    layout->addSpacing(6);
    auto *version = PlainText::label(tr("Version ") + appVersionText(), this);
    version->setObjectName(QStringLiteral("about-version"));
    version->setFont(Theme::monospaced(TextStyle::Body));
    // The colour channels go into the style sheet as whole numbers up to 255, the alpha as a
    // fraction of about 0.12. The same translucent colour is given to setForeground below, so the
    // text colour is chosen for the background really drawn.
    QColor capsule = kBrandPurple;
    capsule.setAlphaF(0.12f);
    version->setStyleSheet(QStringLiteral("background: rgba(%1,%2,%3,%4); border-radius: 11px; padding: 4px 12px;")
                               .arg(capsule.red())
                               .arg(capsule.green())
                               .arg(capsule.blue())
                               .arg(capsule.alphaF()));
    // Secondary, yet readable on the capsule as on the window.
    Theme::setForeground(version, ColorRole::Secondary, capsule);
    layout->addWidget(version, 0, Qt::AlignHCenter);
    // This stretch and the one after the tagline share the spare height equally, which keeps the
    // tagline midway between the version and the button.
    layout->addStretch();

    auto *tagline = PlainText::label(tr("Wireless file transfer for your embroidery machine."), this);
    tagline->setFont(Theme::systemFont(15, QFont::Medium));
    tagline->setWordWrap(true);
    tagline->setAlignment(Qt::AlignCenter);
    tagline->setContentsMargins(48, 0, 48, 0);
    layout->addWidget(tagline);
    layout->addStretch();

    auto *contact = new QPushButton(tr("Contact Support"), this);
    contact->setObjectName(QStringLiteral("contact-support"));
    contact->setIcon(Symbols::tintedIcon(QStringLiteral("envelope.fill"), Qt::white));
    // Starts from the button's own font, so only the weight changes and family and size stay the
    // style's.
    QFont bold = contact->font();
    bold.setWeight(QFont::DemiBold);
    contact->setFont(bold);
    // With the keyboard on it, a white ring inside its edge (the fill hides the style's focus mark).
    contact->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 8px; "
                                          "border: 2px solid transparent; padding: 8px; } "
                                          "QPushButton:focus { border-color: rgba(255, 255, 255, 230); } "
                                          "QPushButton:pressed { background: %2; }")
                               .arg(kBrandTeal.name(), kBrandTeal.darker(120).name()));
    connect(contact, &QPushButton::clicked, this, [this] {
        if (!shell::isMailAddress(supportAddressSetting().trimmed())) {
            // The place where the settings are stored goes along, so that the alert can tell the
            // user where the address belongs.
            const shell::AddressMissing missing = shell::supportAddressMissing(QSettings().fileName());
            Alert::message(this, missing.title, missing.text);
            return;
        }
        m_openUrl(supportMailUrl());
    });
    auto *contactRow = new QHBoxLayout;
    contactRow->setContentsMargins(40, 0, 40, 0);
    contactRow->addWidget(contact);
    layout->addLayout(contactRow);
    layout->addSpacing(16);

    // A group box without a title: a softly filled panel (a sunken frame would look like a
    // text field).
    auto *box = new RoundedPanel(ColorRole::Primary, 0.05, 6, this);
    auto *boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(8, 6, 8, 6);
    auto *privacy = new LinkLabel(tr("Privacy Policy"), kBrandIndigo, box);
    privacy->setObjectName(QStringLiteral("privacy-link"));
    privacy->setFont(Theme::font(TextStyle::Caption));
    connect(privacy, &QLabel::linkActivated, this, [this] {
        // An empty optional means the setting cannot be used as a web page; the handler then ends
        // with the alert and opens nothing.
        const std::optional<QUrl> page = shell::webPageUrl(privacyPageSetting());
        if (!page) {
            const shell::AddressMissing missing = shell::privacyAddressMissing(QSettings().fileName());
            Alert::message(this, missing.title, missing.text);
            return;
        }
        m_openUrl(*page);
    });
    boxRow->addWidget(privacy);
    boxRow->addStretch();
    auto *boxRowOuter = new QHBoxLayout;
    boxRowOuter->setContentsMargins(20, 0, 20, 24);
    boxRowOuter->addWidget(box);
    layout->addLayout(boxRowOuter);
}

QString AboutView::supportAddressSetting()
{
    // The build-time default applies only while the key is absent. A stored value wins, even an
    // empty one.
    return QSettings()
        .value(QStringLiteral("loomcast.supportEmail"), QStringLiteral(LOOMCAST_SUPPORT_EMAIL))
        .toString();
}

QString AboutView::privacyPageSetting()
{
    return QSettings().value(QStringLiteral("loomcast.privacyURL"), QStringLiteral(LOOMCAST_PRIVACY_URL)).toString();
}

QString AboutView::appVersionText()
{
    // The label and the support mail both take their version text from here, so the two agree.
    return shell::appVersionText(QCoreApplication::applicationVersion(), QStringLiteral(LOOMCAST_BUILD));
}

QUrl AboutView::supportMailUrl() const
{
    QStringList hosts;
    // The store is held weakly. If it is null or already destroyed, the host list stays empty and
    // the mail is still prepared.
    if (m_devices) {
        for (const DiscoveredDevice &device : m_devices->devices())
            hosts << device.host;
    }
    return shell::supportMailUrl(supportAddressSetting(), appVersionText(), QSysInfo::prettyProductName(), hosts);
}

} // namespace loomcast
