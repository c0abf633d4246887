"""Sign-up, sign-in and the signed-in account."""

import re

from fastapi import APIRouter, Depends, HTTPException
from pydantic import BaseModel, StrictStr

from ..deps import current_account, get_platform
from ..security import check_password, hash_password, new_token, token_hash
from ..store import Conflict

router = APIRouter(prefix="/api/auth", tags=["auth"])

_USERNAME = re.compile(r"[A-Za-z0-9_.-]{1,64}")
MIN_PASSWORD = 8
# Checked against when the user does not exist, so a wrong name costs as long as a wrong password.
_DUMMY_HASH = hash_password("not a password of anyone")


class SignupIn(BaseModel):
    username: StrictStr
    email: StrictStr
    password: StrictStr


class LoginIn(BaseModel):
    username: StrictStr
    password: StrictStr


def account_view(user) -> dict:
    return {"id": user["id"], "username": user["username"], "email": user["email"],
            "is_admin": bool(user["is_admin"]), "created_at": user["created_at"]}


@router.post("/signup", status_code=201)
def signup(body: SignupIn, platform=Depends(get_platform)):
    if not _USERNAME.fullmatch(body.username):
        raise HTTPException(400, "username must be 1 to 64 letters, digits, '.', '_' or '-'")
    if "@" not in body.email.strip() or len(body.email) > 254:
        raise HTTPException(400, "email must be an address such as name@example.com")
    if not MIN_PASSWORD <= len(body.password) <= 1024:
        raise HTTPException(400, f"password must be at least {MIN_PASSWORD} characters")
    try:
        platform.store.create_user(body.username, body.email.strip(), hash_password(body.password))
    except Conflict as e:
        raise HTTPException(409, str(e)) from None
    return account_view(platform.store.user_by_name(body.username))


@router.post("/login")
def login(body: LoginIn, platform=Depends(get_platform)):
    user = platform.store.user_by_name(body.username)
    if not check_password(body.password, user["password_hash"] if user else _DUMMY_HASH) or user is None:
        raise HTTPException(401, "Invalid username or password")
    token = new_token()
    platform.store.add_token(user["id"], token_hash(token))
    return {"access_token": token, "token_type": "bearer"}


@router.get("/me")
def me(user=Depends(current_account)):
    return account_view(user)
