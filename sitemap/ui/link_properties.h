// The link property sheet and its General page: what the crawl found out
// about a link and its document, read-only.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <vector>

class QTabWidget;

namespace lorvish {

class CNode;
class Mapper;
class ActivityPage;
class AccessPage;
class SecurePage;

// The General page's texts for a node.
struct GeneralFields {
    QString hyperlink, label, url, title, fileName, type, kbytes, modified, status, kind;
    bool documentEnabled = true;  // the document group, greyed for a broken or unchecked link
    // The state icons shown, with their labels, in the page's order.
    std::vector<std::pair<QString, QString>> states;
};
GeneralFields DescribeLink(const CNode& node);
// Kilobytes rounded up; empty for 0.
QString KbytesText(unsigned long long size);

class LinkProperties : public QDialog {
    Q_OBJECT
public:
    // With `app`, a link the server delivers itself also gets its Activity page.
    LinkProperties(const CNode& node, Mapper* app = nullptr, QWidget* parent = nullptr);
    QTabWidget* tabs() { return tabs_; }
    ActivityPage* activity() const { return activity_; }
    AccessPage* access() const { return access_; }
    SecurePage* secure() const { return secure_; }

private:
    QWidget* generalPage(const CNode& node);
    QTabWidget* tabs_;
    ActivityPage* activity_ = nullptr;
    AccessPage* access_ = nullptr;
    SecurePage* secure_ = nullptr;
};

}  // namespace lorvish
