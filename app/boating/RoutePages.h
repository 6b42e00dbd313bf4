// Small stand-ins for the route list and the route page, carrying what the
// home menu's stack hands them (no meta-objects of their own: found with dynamic_cast); the
// full pages replace them.
#pragma once
#include "shell/AbstractMenuViewController.h"

#include <QString>
#include <QVariant>

namespace app {

class RouteListViewController : public AbstractMenuViewController {
public:
    explicit RouteListViewController(const QString& nibName, QObject* parent = nullptr)
        : AbstractMenuViewController(parent), nibName(nibName)
    {
    }
    QString nibName;
};

class RouteViewController : public AbstractMenuViewController {
public:
    explicit RouteViewController(const QString& nibName, QObject* parent = nullptr)
        : AbstractMenuViewController(parent), nibName(nibName)
    {
    }
    void setRoute(const QVariant& route) { m_route = route; }
    void setNavPoint(const QVariant& point) { m_navPoint = point; }
    QVariant route() const { return m_route; }
    QVariant navPoint() const { return m_navPoint; }
    QString nibName;

private:
    QVariant m_route;
    QVariant m_navPoint;
};


} // namespace app
