#pragma once
// Finds one host for the command-line modes: waits until a host of the host list that matches
// the typed text (name, UUID or address) is online, or until a time limit passes. A known
// match is woken; a text that matches nothing is added as a new host. Polling runs meanwhile.

#include <QObject>
#include <QString>

class ComputerManager;
class NvComputer;
class QTimer;

class ComputerSeeker : public QObject {
  Q_OBJECT

public:
  ComputerSeeker(ComputerManager* manager, QString computerName, QObject* parent = nullptr);

  void start(int timeout);

  NvComputer* findMatchingComputer() const;
  bool matchComputer(NvComputer* computer) const;
  bool isOnline(NvComputer* computer) const;

  // Whether the record answers to the text: its name, its UUID, or one of its addresses bare
  // or with its port, compared without letter case. Takes the record's lock for reading.
  static bool matches(const NvComputer& computer, const QString& text);

signals:
  void computerFound(NvComputer* computer);
  void errorTimeout();

private slots:
  void onComputerUpdated(NvComputer* computer);
  void onTimeout();

private:
  ComputerManager* m_ComputerManager;
  QString m_ComputerName;
  QTimer* m_TimeoutTimer;
};
