#pragma once
// What the QtTest suites and the screenshot program share.
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTreeWidget>

// The middle of the check-box picture of a tree item, where a user clicks to tick it.
inline QPoint CheckBoxOf(QTreeWidget* ATree, QTreeWidgetItem* AItem) {
  QStyleOptionViewItem Option;
  Option.initFrom(ATree);
  Option.rect = ATree->visualItemRect(AItem);
  Option.features |= QStyleOptionViewItem::HasCheckIndicator;
  return ATree->style()
      ->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &Option, ATree)
      .center();
}
