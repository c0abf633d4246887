"""Request dependencies: the platform instance and the signed-in account."""

from fastapi import HTTPException, Request

from .security import token_hash

_CHALLENGE = {"WWW-Authenticate": "Bearer"}


def get_platform(request: Request):
    return request.app.state.platform


def account_for_token(platform, token: str):
    token = (token or "").strip()
    return platform.store.user_by_token(token_hash(token)) if token else None


def current_account(request: Request):
    scheme, _, token = request.headers.get("authorization", "").partition(" ")
    if scheme.lower() != "bearer" or not token.strip():
        raise HTTPException(401, "Not authenticated", headers=_CHALLENGE)
    account = account_for_token(request.app.state.platform, token)
    if account is None:
        raise HTTPException(401, "Invalid or expired token", headers=_CHALLENGE)
    return account
