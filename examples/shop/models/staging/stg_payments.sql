select
    id as payment_id,
    order_id,
    method as payment_method,
    {{ cents_to_dollars('amount_cents') }} as amount,
    status = 'success' as succeeded
from {{ source('payments', 'transactions') }}
