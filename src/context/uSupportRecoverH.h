#pragma once

// What the restore page sees of the application context.
class ISupportRecover {
public:
  virtual ~ISupportRecover() = default;
  virtual void ProcessRecover() = 0;
};
