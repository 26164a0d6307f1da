"""End-to-end harness: the built lumeo in a private X server, driven as a person drives it."""
