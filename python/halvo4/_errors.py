"""The exception every failed call raises."""


class HalvoError(Exception):
    """A call of libhalvo4_COM3 failed.

    message: the library's text exactly as it left it in the record
             (transport messages end with a newline);
    code:    the call's negative result.
    str() gives the message without that trailing newline.
    """

    def __init__(self, message: str, code: int) -> None:
        super().__init__(message[:-1] if message.endswith("\n") else message)
        self.message = message
        self.code = code

    def __repr__(self) -> str:
        return f"HalvoError({self.message!r}, {self.code})"
