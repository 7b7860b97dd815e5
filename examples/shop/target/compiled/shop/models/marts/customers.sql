select
    customers.customer_id,
    customers.first_name,
    customers.last_name,
    customers.email,
    coalesce(history.order_count, 0) as order_count,
    history.first_order_date,
    history.last_order_date,
    coalesce(history.lifetime_value, 0) as lifetime_value
from SHOP_DEV.analytics_staging.stg_customers as customers
left join SHOP_DEV.analytics_intermediate.int_customer_orders as history
    on history.customer_id = customers.customer_id
