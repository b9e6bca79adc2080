// Keeps the library target non-empty until its first component lands.
