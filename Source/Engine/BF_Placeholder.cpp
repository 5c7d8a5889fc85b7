// keeps the signal-chain library non-empty until its classes land
