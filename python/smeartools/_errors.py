"""The package's exception and warning classes (apart, so that the engine can raise them)."""


class Error(ValueError):
    """A failure of smearcube's engine: `file`, `line` (0: no line) and `message`.

    str(error) reads as the command line prints it: "FILE:LINE: message".
    """

    def __init__(self, text, file="", line=0, message=""):
        super().__init__(text)
        self.file = file
        self.line = line
        self.message = message or text


class SmearWarning(UserWarning):
    """A warning of a run (the command line's "warning:" lines)."""
